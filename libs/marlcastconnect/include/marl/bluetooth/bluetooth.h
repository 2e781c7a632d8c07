#pragma once
// The Bluetooth module: the user's detection switch, the platform
// detector's answers and its "results changed" event. The client API calls
// the operations by virtual slot, so the order below is a contract: the
// module base (0-5), GetSignals (6), then InitDetector (7) to
// HasBluetoothPermission (15). Detector operations run one at a time on the
// module's strand and their callers wait for them; the switch is read and
// written on the caller's thread. Failures are thrown as MarlException.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"

namespace marl::bluetooth {

enum BleSupportStatus : std::int32_t {
  kBleReady = 0,            // present and on: discovery by Bluetooth can run
  kBleNotSupported = 1,     // no Bluetooth (and the answer without a detector)
  kBleNoRoomDiscovery = 2,  // Bluetooth present, no room discovery by it on this system
  kBleSwitchedOff = 3,      // any other value: present but switched off
};

struct DetectInfo {
  std::string strIp;
  std::int32_t iPort = 0;
  std::string strMacAddr;
  std::string strStateName;
  std::int64_t llReserved = 0;  // carried along, never set or read
};

struct __attribute__((visibility("default"))) BluetoothSignals {
  marl::base::threading::AsyncSignal<> onDetectInfoUpdate;
};

class __attribute__((visibility("default"))) Bluetooth : public marl::base::module::Module {
 public:
  virtual BluetoothSignals& GetSignals() = 0;
  // Makes the platform detector once and runs its Init.
  virtual void InitDetector() = 0;
  virtual BleSupportStatus GetBluetoothSupportStatus() = 0;
  virtual void SetBluetoothDetectEnable(bool enable) = 0;
  // The switch "bluetooth.detech.enable", true when never stored.
  virtual bool GetBluetoothDetectEnable() = 0;
  virtual void StartBluetoothDetect() = 0;
  virtual void StopBluetoothDetect() = 0;
  virtual std::vector<DetectInfo> GetDetectInfo() = 0;
  virtual void ClearDetectInfo() = 0;
  virtual bool HasBluetoothPermission() = 0;
};

}  // namespace marl::bluetooth
