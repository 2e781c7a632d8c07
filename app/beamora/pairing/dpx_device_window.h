#pragma once
// Page 1 of the main window, the pod device page: the product name, the
// attached pod's picture with its blinking light, a ripple while it waits
// for the pod and the cast connection, the warning panel with an error code
// and numbered advice when either fails, and the join of the pod's Wi-Fi.
// Success needs both connections; the pod's removal stops a running share
// and is reported. UI thread only.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast/cast_types.h"
#include "marl/cast_connect/cast_connect_types.h"
#include "marl/dpx_device/dpx_device_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QFrame>
#include <QList>
#include <QMetaObject>
// clang-format on

#include <vector>

#include "main_window/app_frame_records.h"
#include "marlui/zx_timer.h"

class MoreWidget;
class WifiConnectCallBack;
class zxLabel;
class zxVBoxLayout;
class zxWidget;

class DpxDeviceWindow : public QFrame {
  Q_OBJECT

 public:
  explicit DpxDeviceWindow(QWidget* parent);
  ~DpxDeviceWindow() override;

  // Each time the page becomes current: the first time (and outside daemon
  // mode) it registers the pod observer, connects the observers and starts
  // waiting.
  void InitPage();

  // The ripple pen's alpha for a circle of diameter `d`.
  static int RippleAlpha(int d);

  // For tests.
  const zxTimer* GetPairTimer() const { return &m_pairTimer; }
  const zxTimer* GetCheckTimer() const { return &m_checkTimer; }
  const zxTimer* GetRippleTimer() const { return &m_rippleTimer; }
  int GetDpxType() const { return m_eDpxType; }
  bool IsRippleShown() const { return m_bShowRipple; }
  int GetRadiusFirst() const { return m_nRadiusFirst; }
  int GetRadiusSecond() const { return m_nRadiusSecond; }
  bool IsSecondRipple() const { return m_bSecondRipple; }
  void SetRadiusForTest(int first, int second, bool secondRipple);
  WifiConnectCallBack* GetWifiCallBack() const { return m_pWifiCallBack; }

 signals:
  void SignalConnectionSuccess();
  // Declared for the main window's table; never emitted.
  void SignalOnDeviceChanged();
  void SignalConnectionStateChanged(marl::dpx_device::ConnectionState state);
  void SignalDeviceMove();
  void SignalHostInfoChanged();
  void SignalDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);

 public slots:
  void SlotsUpdateAnimation();
  // The cast connection.
  void SlotConnectionStateChanged(marl::cast::ConnectionState eState);
  void SlotsOnDeviceChanged();
  // The pod connection.
  void SlotsConnectionStateChanged(marl::dpx_device::ConnectionState state);
  void SlotsRequestConnectionWifiInfo(marl::cast_connect::WifiInfo info);
  void SlotPairCodeTimeOutError();
  void UpdateRadius();
  void SlotWifiConnectFinish(bool bSuccess);
  void SlotTryQuitApp();
  void SlotCheckDpxTimeOut();
  void SlotDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);
  void SlotDpSupportStateChanged(bool support);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void InitUI();
  void UpdateDeviceModel();
  void UpdataDpxType();
  void StartRipple();
  void StopRipple();
  void StartWaiting();
  void CheckConnectionSuccess();
  void ShowWarnCode();
  void SetLightColor(bool red);
  // Steps 1-4 of a pod connection: the pod record for the main window.
  void ReadDpxInfo(const char* function);

  zxVBoxLayout* m_pMainLayout = nullptr;
  MoreWidget* m_pMoreWidget = nullptr;
  zxLabel* m_pDeviceLabel = nullptr;
  zxLabel* m_pLightLabel = nullptr;
  zxLabel* m_pConnectLabel = nullptr;
  zxWidget* m_pWarningWidget = nullptr;
  zxLabel* m_pWarnCodeLabel = nullptr;
  QList<zxLabel*> m_adviceLabels;
  WifiConnectCallBack* m_pWifiCallBack = nullptr;
  QList<QMetaObject::Connection> m_connections;

  ConnectRecord m_stConnectInfo;
  std::vector<marl::dpx_device::DpxDeviceHidInfo> m_listDpxDevices;
  zxTimer m_pairTimer{this};
  zxTimer m_checkTimer{this};
  zxTimer m_blinkTimer{this};
  zxTimer m_rippleTimer{this};
  bool m_bInit = false;
  bool m_bDpxConnected = false;
  bool m_bCastConnected = false;
  bool m_bLightRed = false;
  bool m_bLightShow = true;
  bool m_bShowRipple = false;
  bool m_bSecondRipple = true;
  int m_nRadiusFirst = 0;
  int m_nRadiusSecond = 0;
  int m_eDpxType = 1;
  marl::dpx_device::DetectWorkMode m_eDetectWorkMode = marl::dpx_device::DetectModeNormal;
};
