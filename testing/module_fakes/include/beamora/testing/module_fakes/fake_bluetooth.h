#pragma once

// The Bluetooth module for client-API and UI tests: every operation records
// its name, argument copies and thread, then runs the script (value, delay,
// throw, or hold); the test emits on the signal block.

#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/bluetooth/bluetooth.h"

namespace beamora::testing {

class FakeBluetooth : public marl::client_api::test::ScriptedModule<marl::bluetooth::Bluetooth> {
 public:
  marl::bluetooth::BluetoothSignals signals;

  marl::bluetooth::BluetoothSignals& GetSignals() override { return signals; }
  void InitDetector() override { Handle<void>("InitDetector"); }
  marl::bluetooth::BleSupportStatus GetBluetoothSupportStatus() override {
    return Handle<marl::bluetooth::BleSupportStatus>("GetBluetoothSupportStatus");
  }
  void SetBluetoothDetectEnable(bool a0) override { Handle<void>("SetBluetoothDetectEnable", a0); }
  bool GetBluetoothDetectEnable() override { return Handle<bool>("GetBluetoothDetectEnable"); }
  void StartBluetoothDetect() override { Handle<void>("StartBluetoothDetect"); }
  void StopBluetoothDetect() override { Handle<void>("StopBluetoothDetect"); }
  std::vector<marl::bluetooth::DetectInfo> GetDetectInfo() override {
    return Handle<std::vector<marl::bluetooth::DetectInfo>>("GetDetectInfo");
  }
  void ClearDetectInfo() override { Handle<void>("ClearDetectInfo"); }
  bool HasBluetoothPermission() override { return Handle<bool>("HasBluetoothPermission"); }
};

}  // namespace beamora::testing
