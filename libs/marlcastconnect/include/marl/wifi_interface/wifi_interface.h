#pragma once
// The Wi-Fi interface module: connects to a wireless network by name and
// disconnects from it on its own one-thread pool
// "marl.cast_connect.wifi_action" and reports each outcome as an event
// (emitted from the pool thread). The client API calls the operations by
// virtual slot: the module base (0-5), GetSignals (6), ConnectTarget (7),
// DisconnectTarget (8).

#include <cstdint>
#include <string>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::wifi_interface {

struct WifiInfo {
  std::string strSsid;      // compared byte for byte
  std::string strPassword;  // may be empty; never logged
  bool bHidden = false;     // the scan is directed at strSsid
};

enum ActionCode : std::int32_t {
  kActionNone = 0,
  kActionSuccess = 1,
  kActionFailure = 2,
  kActionPassThrough = 3,
};

struct __attribute__((visibility("default"))) WifiInterfaceSignals {
  marl::base::threading::AsyncSignal<ActionCode, const std::string&> onWifiConnectFinish;
  marl::base::threading::AsyncSignal<ActionCode, const std::string&> onWifiDisconnectFinish;
};

class __attribute__((visibility("default"))) WifiInterface : public marl::base::module::Module {
 public:
  virtual WifiInterfaceSignals& GetSignals() = 0;
  // Queue a join or a leave and answer true; the outcome comes as the
  // event. Before OnStart: MarlException 902001 "module not init".
  virtual bool ConnectTarget(const WifiInfo& info) = 0;
  virtual bool DisconnectTarget(const std::string& ssid) = 0;
};

}  // namespace marl::wifi_interface
