/*
 * Passes cast-connect callbacks on as Qt signals: a handled callback logs and then emits on the
 * calling thread, keeps no state, and leaves the change of thread to the receiver's connection.
 */
#include "pairing/cast_connect_observer.h"

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "CastConnectLogic";
}  // namespace

CastConnectObserver::CastConnectObserver() {
  qRegisterMetaType<marl::cast_connect::WifiInfo>("marl::cast_connect::WifiInfo");
  qRegisterMetaType<marl::cast_connect::ConnectingState>("marl::cast_connect::ConnectingState");
  // Queued connections can look up argument types by the name written in the signal, and
  // SignalAuthError writes int32_t, so the alias is registered besides the built-in int.
  qRegisterMetaType<int32_t>("int32_t");
}

std::shared_ptr<CastConnectObserver> CastConnectObserver::GetInstance() {
  // A function-local static is initialised once, even when first calls race; the shared_ptr held
  // here keeps the object alive for holders of weak pointers.
  static const std::shared_ptr<CastConnectObserver> instance = std::make_shared<CastConnectObserver>();
  return instance;
}

void CastConnectObserver::onRequestConnectionWifiInfo(const marl::cast_connect::WifiInfo& info) {
  MARLUI_LOG_INFO(kTag, "CastConnectObserver OnRequestConnectionWifiInfo ssid {}", info.ssid);
  emit SignalRequestConnectionWifiInfo(info);
}

void CastConnectObserver::onRequestLedModeChanged(marl::cast_connect::LedWorkMode) {}

void CastConnectObserver::onNotifyConnectTaskFinish(bool bResult) {
  MARLUI_LOG_INFO(kTag, "CastConnectObserver NotifyConnectTaskFinish: {}", bResult);
  emit SignalConnectTaskFinish(bResult);
}

void CastConnectObserver::onConnecting(marl::cast_connect::ConnectingState state) {
  MARLUI_LOG_INFO(kTag, "CastConnectObserver OnConnecting state [{}]", static_cast<int>(state));
  emit SignalConnecting(state);
}

void CastConnectObserver::onConnected() {
  MARLUI_LOG_INFO(kTag, "CastConnectObserver OnConnected");
  emit SignalConnected();
}

void CastConnectObserver::onAuthError(int errorCode) {
  MARLUI_LOG_INFO(kTag, "CastConnectObserver OnAuthError errorCode [{}]", errorCode);
  emit SignalAuthError(errorCode);
}
