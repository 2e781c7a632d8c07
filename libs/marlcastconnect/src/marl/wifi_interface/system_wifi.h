#pragma once
// The system's Wi-Fi as the module and the cast-connect core use it, over
// NetworkManager. Any thread; blocking (see beamora::os::NmWifi).

#include <string>

#include "marl/wifi_interface/wifi_interface.h"

namespace marl::wifi_interface {

struct WifiActionResult {
  ActionCode eCode = kActionNone;
  std::string strMessage;
};

// 1 joined, 2 failed (also without Wi-Fi: "Wi-Fi not available on this system").
WifiActionResult JoinWifiNetwork(const std::string& ssid, const std::string& password, bool hidden);
// Always 1; deactivates the connection only when it is to `ssid`.
WifiActionResult LeaveWifiNetwork(const std::string& ssid);
// The joined network's name, or "" (with a warning of "marl.cast_connect.systeminfo").
std::string getCurConnectedAPSSID();

}  // namespace marl::wifi_interface
