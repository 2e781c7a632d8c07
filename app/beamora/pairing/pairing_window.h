#pragma once
// Page 0 of the main window: the product title, the share-code entry, the
// list of rooms found nearby (when pairing through a pod is off) and the tip
// pop-up. A typed code, a picked room or a retry each become a single
// cast-connect request; it follows the attempt through the cast-connect and
// cast adapters (queued, so every slot runs on the UI thread), and emits
// SignalConnectionSuccess once the cast connection is up and the 500 ms
// loading time has passed, in either order. UI thread only.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast/cast_types.h"
#include "marl/cast_connect/cast_connect_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QMetaType>
#include <QMetaObject>
#include <QPointer>
// clang-format on

#include <cstdint>
#include <vector>

#include "main_window/app_frame_records.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_widgets.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/wait_confirm_dialog.h"
#include "projection/projection_message_dialog.h"

class CPairCodeWindow;
class CPairingTipPop;
class MoreWidget;
class zxHoverWidget;

class CPairingWindow : public zxWidget {
  Q_OBJECT

 public:
  explicit CPairingWindow(QWidget* parent);
  ~CPairingWindow() override;

  // Sends `code` as if it had been typed (UI-SDK).
  void PairByCode(const QString& code);
  // The room list, or null when it was not created.
  DeviceDiscoveryWidget* GetDeviceDiscoveryWidget() const { return m_pDeviceDiscoveryWidget; }
  // Nothing without a room list; hiding it first ends its search.
  void SetDiscoveryVisible(bool visible);
  // Each time the page becomes current: the observer connections (once until
  // SlotTryQuitApp), the code entry and the connection record reset.
  void OnPageShow();

  CPairCodeWindow* GetPairCodeWindow() const { return m_pPairCodeWindow; }
  ConnectRecord GetConnectRecord() const { return m_stConnectInfo; }
  bool IsConnecting() const { return m_bConnecting; }
  bool IsWaitConfirm() const { return m_bWaitConfirm; }
  bool IsConnectTimerActive() const { return m_connectTimer.isActive(); }
  WaitConfirmDialog* GetWaitConfirmDialog() const { return m_pWaitConfirmDialog; }
  ProjectionMessageDialog* GetTimeOutDialog() const { return m_pTimeOutDialog; }

 signals:
  void SignalConnectionSuccess();
  void SignalHostInfoChanged();

 public slots:
  void SlotPairCodeTimeOutError();
  void SlotShowLoading();
  void SlotRetryConnect();
  void SlotConnectTaskFinish(bool bResult);
  void SlotDiscoverySelectConnect(marl::cast_connect::ConnectInfo stConnectInfo);
  void SlotHoverChange(bool isInHover);
  void SlotPairCodeSend(QString strPairCode);
  void SlotConnectionStateChanged(marl::cast::ConnectionState eState);
  void SlotTryQuitApp();
  void SlotCannel();
  void SlotsConnecting(marl::cast_connect::ConnectingState state);
  void SlotsConnected();
  void SlotsAuthError(int32_t errorCode);

 private:
  void StartConnect(const marl::cast_connect::ConnectInfo& info);
  // The connection-failed dialog with `text` (a translation key) as its body.
  void ShowConnectFailed(const char* text);
  void FinishConnect();
  void ShowWaitConfirmDialog();
  void CloseWaitConfirmDialog();
  void ResetConnectInfo();
  void FitEntries();

  zxWidget* m_pPairingWidget = nullptr;
  CPairCodeWindow* m_pPairCodeWindow = nullptr;
  DeviceDiscoveryWidget* m_pDeviceDiscoveryWidget = nullptr;
  MoreWidget* m_pMoreWidget = nullptr;
  zxHoverWidget* m_pTipButton = nullptr;
  CPairingTipPop* m_pTipPop = nullptr;
  QPointer<ProjectionMessageDialog> m_pTimeOutDialog;
  QPointer<WaitConfirmDialog> m_pWaitConfirmDialog;
  ConnectRecord m_stConnectInfo;
  // The room's port of a Bluetooth attempt, for its retry.
  int m_iRetryPort = 0;
  zxTimer m_loadingTimer;
  zxTimer m_connectTimer;
  bool m_bLoading = false;
  bool m_bConnecting = false;
  bool m_bObserverConnected = false;
  bool m_bWaitConfirm = false;
  std::vector<QMetaObject::Connection> m_observerConnections;
};
