#pragma once
// The cast-connect events as Qt signals. The framework calls the observer
// operations on its callback executor; each handled one logs one line under
// "CastConnectLogic" and emits its signal there, so receivers on the UI
// thread get the events queued, in emission order. Events emitted while
// nobody is connected are lost. The LED request is ignored without a line.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/cast_connect/cast_connect_observer.h"
#include "marl/cast_connect/cast_connect_types.h"
#pragma pop_macro("signals")
// clang-format off
#include <QMetaType>
#include <QObject>
// clang-format on

#include <cstdint>
#include <memory>

Q_DECLARE_METATYPE(marl::cast_connect::WifiInfo)
Q_DECLARE_INTERFACE(marl::cast_connect::CastConnectEventObserver, "marl::cast_connect::CastConnectEventObserver")

class CastConnectObserver : public QObject, public marl::cast_connect::CastConnectEventObserver {
  Q_OBJECT
  Q_INTERFACES(marl::cast_connect::CastConnectEventObserver)

 public:
  // Registers the record and the enumeration the signals carry; use GetInstance.
  CastConnectObserver();

  // The one instance, created on the first call (UI thread, at start-up) and
  // kept until the process ends.
  static std::shared_ptr<CastConnectObserver> GetInstance();

  // Logs the SSID only; the signal carries the whole record.
  void onRequestConnectionWifiInfo(const marl::cast_connect::WifiInfo& info) override;
  void onRequestLedModeChanged(marl::cast_connect::LedWorkMode mode) override;
  void onNotifyConnectTaskFinish(bool bResult) override;
  void onConnecting(marl::cast_connect::ConnectingState state) override;
  void onConnected() override;
  void onAuthError(int errorCode) override;

 signals:
  void SignalRequestConnectionWifiInfo(marl::cast_connect::WifiInfo info);
  void SignalConnectTaskFinish(bool bResult);
  void SignalConnected();
  void SignalAuthError(int32_t errorCode);
  void SignalConnecting(marl::cast_connect::ConnectingState state);
};
