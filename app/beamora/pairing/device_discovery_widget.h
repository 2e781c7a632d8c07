#pragma once
// The discovery panel of the pairing page: searches for rooms nearby (page
// "FindDeviceWidget"), lists what it found ("ShowDeviceWidget"), or says why
// nothing is shown ("NoDeviceWidget", "NoNetWidget"), and turns the choice
// of a room into SignalDiscoverySelectConnect. Registers the discovery and
// ultrasound adapters when built. UI thread only; the UI-SDK's calls are
// handed to the UI thread before they arrive here.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast_connect/cast_connect_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QMetaObject>
// clang-format on

#include "marlui/zx_text_widgets.h"
#include "marlui/zx_timer.h"
#include "pairing/device_item.h"

Q_DECLARE_METATYPE(marl::cast_connect::ConnectInfo)

class FindDeviceWidget;
class QStackedLayout;
class zxListDataModel;
class zxListWidget;
class zxPushButton;
class zxWidget;

class DeviceDiscoveryWidget : public CBackGroundWidget {
  Q_OBJECT

 public:
  enum Page { kNoDevicePage = 0, kFindDevicePage = 1, kShowDevicePage = 2, kNoNetPage = 3 };

  explicit DeviceDiscoveryWidget(QWidget* parent);

  // Each time the pairing page is shown: page 3 offline, else page 1 (page 0
  // when the user switched discovery off).
  void InitDiscoveryPage();
  // Ends a running search as cancelled: page 0 and SignalDiscoveryFinished.
  void AbortDiscovery();

  // Online and not searching: a search page request; true even when the
  // search view refused to start.
  bool StartDiscover();
  // From the search page to page 0; the search still ends by its timer.
  bool StopDiscover();
  // The entries of the last non-empty result, in the order shown.
  DeviceList GetDeviceList() const { return m_listDevice; }
  // The entry at `index` as if it had been chosen; false outside the list.
  bool PairByDiscoverIndex(int index);

  int GetCurrentPage() const { return m_iCurrentPage; }
  bool IsOnline() const { return m_bOnline; }
  bool IsDiscoveryTimerActive() const { return m_discoveryTimer.isActive(); }
  FindDeviceWidget* GetFindDeviceWidget() const { return m_pFindDeviceWidget; }
  zxListWidget* GetListWidget() const { return m_pListWidget; }

 signals:
  void SignalDiscoverySelectConnect(marl::cast_connect::ConnectInfo stConnectInfo);
  void SignalDiscoveryFinished();

 private slots:
  void SlotsUpdateDevice();
  void SlotsChooseDevice();
  void SlotFindenDevice(DeviceList listDevices);
  void UpdataOnlineStateChanged();
  void SlotOnDeviceInfoUpdate();
  void SlotTryQuitApp();
  void SlotDeviceDiscoveryFinish();
  void SlotOnRetryDetect();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void InitUI();
  bool ShowPage(int page);
  void ShowDeviceList(const DeviceList& list);
  void ClearDeviceList();
  bool IsNetworkActive() const;
  void SetType(const QString& type);
  void StartDiscoveryTimer();
  // The request for `info`, logged with `prefix` before the line.
  marl::cast_connect::ConnectInfo MakeRequest(const DeviceInfo& info, const char* prefix) const;

  zxWidget* m_pRoundShadow = nullptr;
  QStackedLayout* m_pStackedLayout = nullptr;
  FindDeviceWidget* m_pFindDeviceWidget = nullptr;
  zxPushButton* m_pNoDeviceFlashBtn = nullptr;
  zxPushButton* m_pShowDeviceFlashBtn = nullptr;
  zxListWidget* m_pListWidget = nullptr;
  zxListDataModel* m_pListModel = nullptr;
  bool m_bOnline = false;
  bool m_bInit = false;
  zxTimer m_onlineTimer;
  zxTimer m_discoveryTimer;
  DeviceList m_listDevice;
  // None before the first request, so that one is always carried out.
  int m_iCurrentPage = -1;
  QMetaObject::Connection m_deviceInfoConnection;
  QMetaObject::Connection m_retryConnection;
};
