#include "marl/wifi_interface/system_wifi.h"

#include "beamora/os/nm_wifi.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"

namespace marl::wifi_interface {
namespace {

using beamora::os::NmWifi;

NmWifi System() {
  return NmWifi([] { return marl::base::threading::Clock::Now(); });
}

}  // namespace

WifiActionResult JoinWifiNetwork(const std::string& ssid, const std::string& password, bool hidden) {
  WifiActionResult result;
  switch (System().Join(ssid, password, hidden)) {
    case NmWifi::Outcome::kSuccess: result.eCode = kActionSuccess; break;
    case NmWifi::Outcome::kNotAvailable:
      marl::base::log::LogManager::GetCommonLogger("marl.wifi_interface")->Warn("Wi-Fi not available on this system");
      result.eCode = kActionFailure;
      break;
    case NmWifi::Outcome::kFailure: result.eCode = kActionFailure; break;
  }
  return result;
}

WifiActionResult LeaveWifiNetwork(const std::string& ssid) {
  System().Leave(ssid);
  WifiActionResult result;
  result.eCode = kActionSuccess;
  return result;
}

std::string getCurConnectedAPSSID() {
  auto logger = marl::base::log::LogManager::GetCommonLogger("marl.cast_connect.systeminfo");
  const NmWifi::Current current = System().CurrentNetwork();
  if (current.state == NmWifi::Outcome::kNotAvailable) {
    logger->Warn("getCurConnectedAPSSID Failed to get CWInterface  object.");
    return {};
  }
  if (current.ssid.empty()) {
    logger->Warn("getCurConnectedAPSSID Failed to get apName");
    return {};
  }
  return current.ssid;
}

}  // namespace marl::wifi_interface
