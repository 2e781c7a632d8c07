#pragma once
// The device-management module's interface as its callers see it: the
// registration state with the management server and the USB device reports.
// Found through the module manager by this type.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/devman/devman_records.h"

namespace marl::devman {

// 0 registered; any other value not registered (a new module holds 1).
enum RegisterState : int32_t {
  RegisterStateRegistered = 0,
  RegisterStateUnregistered = 1,
};

// The module's signal block; the positions of its members are a contract.
struct DevmanSignals {
  base::threading::AsyncSignal<RegisterState> onRegisterStateChanged;  // 0: the state changed
};

class __attribute__((visibility("default"))) Devman : public base::module::Module {
 public:
  ~Devman() override = default;

  virtual DevmanSignals& GetSignals() = 0;
  virtual RegisterState GetRegisterState() = 0;
  // Reports to the management server; the module handles its own failures.
  virtual void UploadAllUsbsInfo(const std::vector<UsbInfo>& infos) = 0;
  virtual void UploadPlugUsbsInfo(const UsbInfo& info) = 0;
  virtual void UploadUnplugUsbsInfo(const std::string& usbClientId) = 0;
};

}  // namespace marl::devman
