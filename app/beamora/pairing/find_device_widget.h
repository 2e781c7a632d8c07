#pragma once
// Page 1 of the discovery panel: runs the three searches at once (multicast
// DNS through cast transfer, the ultrasonic code and Bluetooth through cast
// connect), draws two expanding rings while they run, and at the end merges
// the entries that are the same room and hands the panel one ordered list:
// ultrasound entries, then Bluetooth, then multicast DNS. Every search that
// started ends with exactly one SignalSendDevicesFinden. UI thread only; the
// library calls are synchronous or take an empty callback.

// clang-format off
#include <QObject>
// clang-format on

#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"
#include "pairing/device_item.h"

class MicPermissionCallBack;
class QPaintEvent;

class FindDeviceWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit FindDeviceWidget(QWidget* parent);
  ~FindDeviceWidget() override;

  // False, starting nothing, while ultrasound reception is on and microphone
  // access is undecided (it is asked for) or refused (reception is switched
  // off). With access but no microphone to open, the searches but the
  // ultrasonic one start.
  bool StartSearch();
  // Ultrasound detection when reception is on and the microphone is there.
  void StartUltrasoundSearch();
  // Stops the searches; cancelled: an empty list at once, whatever was found.
  void FinishSearch(bool cancelled);

  bool IsSearching() const { return m_animationTimer.isActive(); }
  int LeadingRadius() const { return m_iLeadingRadius; }
  int TrailingRadius() const { return m_iTrailingRadius; }

  // The merges and the Bluetooth limit, as a normal end applies them.
  static void MergeUltrasoundWithMdns(DeviceList& ultrasound, DeviceList& mdns);
  static void MergeBluetoothDevices(DeviceList& outer, DeviceList& inner);
  // Logs the size before any change; drops nameless entries, keeps the first
  // KeepMaxCount.
  static void FixBluetoothTypeDeviceItems(DeviceList& bluetooth, int KeepMaxCount);
  // Alpha of a ring of diameter `d`: fades in from 30 to 90, out towards 300.
  static int RingAlpha(int d);

 signals:
  void SignalSendDevicesFinden(DeviceList listDevices);
  void SignalStartAction();

 private slots:
  void UpdateRadius();
  void UpdateMicEnable();
  void SlotsMicPermission();
  void SlotOnGoToSetMicPermission();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void InitUI();
  // Reception was switched off (kUltrasoundReceptionOffTopic): a search
  // that listens stops listening now, and its end stops no detection more.
  void StopUltrasoundListening();
  void StartBluetoothSearch();
  void GetMdnsList();
  void GetUltrasoundList();
  void GetBluetoothList();

  zxTimer m_animationTimer;
  int m_iLeadingRadius = 30;
  int m_iTrailingRadius = 30;
  bool m_bTrailingStarted = false;
  bool m_bMicPermission = false;
  bool m_bUltrasound = false;
  bool m_bBluetooth = false;
  DeviceList m_listMdnsDevice;
  DeviceList m_listUltrasoundDevice;
  DeviceList m_listBluetoothDevice;
  MicPermissionCallBack* m_pMicPermission = nullptr;
};
