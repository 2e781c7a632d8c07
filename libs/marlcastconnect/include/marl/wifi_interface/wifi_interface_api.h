#pragma once
// The Wi-Fi interface client API: each method copies its arguments into a
// task on the framework's logic executor that looks the module
// (marl::wifi_interface::WifiInterface) up and calls the operation; the
// answer (900200 and true once the job is queued, else the failure's code
// and text with false) comes on the logic executor. Monitors and task names
// "wifi_interface<Method>" under "marl.wifi_interface", 10 ms. The waiting
// functions wait at most 5 s (902007 "Sync call timeout"). The outcome of a
// join or leave comes only to observers, on the callback executor.

#include <functional>
#include <memory>
#include <string>

#include "marl/cast_connect/marlcastconnect_export.h"
#include "marl/response.h"
#include "marl/wifi_interface/wifi_interface.h"

namespace marl::wifi_interface {

using ValueCallback = std::function<void(int code, const std::string& message, bool result)>;

// No virtual destructor: slot k receives signal k.
class MARLCASTCONNECT_EXPORT WifiInterfaceObserver {
 public:
  virtual void onWifiConnectFinish(ActionCode code, const std::string& message) = 0;
  virtual void onWifiDisconnectFinish(ActionCode code, const std::string& message) = 0;

 protected:
  ~WifiInterfaceObserver() = default;
};

class MARLCASTCONNECT_EXPORT WifiInterfaceApi {
 public:
  WifiInterfaceApi() = delete;
  static void ConnectTarget(const WifiInfo& info, const ValueCallback& callback) noexcept;
  static void DisconnectTarget(const std::string& ssid, const ValueCallback& callback) noexcept;
  static void AddObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept;
};

MARLCASTCONNECT_EXPORT void WifiInterfaceSignalsRegister_AddObserver(
    WifiInterfaceSignals& signals, const std::weak_ptr<WifiInterfaceObserver>& observer);

MARLCASTCONNECT_EXPORT void AddObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT void RemoveObserver(const std::weak_ptr<WifiInterfaceObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> ConnectTarget(const WifiInfo& info) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> DisconnectTarget(const std::string& ssid) noexcept;

}  // namespace marl::wifi_interface
