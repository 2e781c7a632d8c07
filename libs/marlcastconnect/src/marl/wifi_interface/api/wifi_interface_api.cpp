#include "marl/wifi_interface/wifi_interface_api.h"

#include "marl/cast_connect/api/api_frame.h"

#define MARL_WIFI_ASYNC(Name, Params, ...)                                                              \
  MARL_API_METHOD(::marl::cast_connect::detail::Hooks(), WifiInterfaceApi, wifi_interface,              \
                  ::marl::cast_connect::detail::kWifiInterfaceTag, WifiInterface, kLogicExecutor, Name, \
                  Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_WIFI_WAIT(Name, Params, ...)                                                              \
  MARL_API_SYNC(::marl::cast_connect::detail::Hooks(), marl::wifi_interface,                           \
                marl::cast_connect::detail::kWifiInterfaceTag, marl::wifi_interface::WifiInterfaceApi, \
                marl::wifi_interface::WifiInterface, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::wifi_interface {

MARL_WIFI_ASYNC(ConnectTarget, (const WifiInfo& info), info)
MARL_WIFI_ASYNC(DisconnectTarget, (const std::string& ssid), ssid)

void WifiInterfaceSignalsRegister_AddObserver(WifiInterfaceSignals& signals,
                                              const std::weak_ptr<WifiInterfaceObserver>& observer) {
  marl::detail::ObserverRegistration<WifiInterfaceObserver> registration(observer,
                                                                         cast_connect::detail::kWifiInterfaceTag);
  if (!registration) return;
  registration.Async(signals.onWifiConnectFinish, &WifiInterfaceObserver::onWifiConnectFinish,
                     "WifiInterfaceObserver.onWifiConnectFinish");
  registration.Async(signals.onWifiDisconnectFinish, &WifiInterfaceObserver::onWifiDisconnectFinish,
                     "WifiInterfaceObserver.onWifiDisconnectFinish");
}

void WifiInterfaceApi::AddObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept {
  client_api::WithModuleSignals<WifiInterface>(cast_connect::detail::kWifiInterfaceTag,
                                               "WifiInterfaceApi::AddObserver", [&](WifiInterfaceSignals& signals) {
                                                 WifiInterfaceSignalsRegister_AddObserver(signals, observer);
                                               });
}

void WifiInterfaceApi::RemoveObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, cast_connect::detail::kWifiInterfaceTag, "WifiInterfaceApi::RemoveObserver");
}

void AddObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept {
  WifiInterfaceApi::AddObserver(observer);
}

void RemoveObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept {
  WifiInterfaceApi::RemoveObserver(observer);
}

}  // namespace marl::wifi_interface

MARL_WIFI_WAIT(ConnectTarget, (const WifiInfo& info), info)
MARL_WIFI_WAIT(DisconnectTarget, (const std::string& ssid), ssid)
