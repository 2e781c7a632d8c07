#pragma once

// The pod device module for the tests of its client API and of the
// application: every operation of slots 7-21 records its name, argument
// copies and thread and answers as scripted (a value, an answer after a
// delay on the fake clock, a throw, or never while the script waits); the
// six signals of slot 6 are public for the test to emit.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/dpx_device/dpx_device.h"

namespace beamora::testing {

class FakeDpxDevice : public marl::client_api::test::ScriptedModule<marl::dpx_device::DpxDevice> {
 public:
  using DetectWorkMode = marl::dpx_device::DetectWorkMode;

  marl::dpx_device::DpxDeviceSignals& GetSignals() override { return signals; }
  marl::dpx_device::DpxDeviceSignals signals;

  bool StartDpxDeviceDetectTask() override { return Handle<bool>("StartDpxDeviceDetectTask"); }
  bool StopDpxDeviceDetectTask() override { return Handle<bool>("StopDpxDeviceDetectTask"); }
  std::vector<marl::dpx_device::DpxDeviceHidInfo> GetDpxDeviceHidInfo() override {
    return Handle<std::vector<marl::dpx_device::DpxDeviceHidInfo>>("GetDpxDeviceHidInfo");
  }
  marl::dpx_device::DpxDeviceInfo GetDpxDeviceInfo() override {
    return Handle<marl::dpx_device::DpxDeviceInfo>("GetDpxDeviceInfo");
  }
  bool IsDpxHardCodeType() override { return Handle<bool>("IsDpxHardCodeType"); }
  bool ExportDpxDeviceLog(const std::string& a0) override { return Handle<bool>("ExportDpxDeviceLog", a0); }
  bool SetDpxLedMode(marl::dpx_device::LedWorkMode a0) override { return Handle<bool>("SetDpxLedMode", a0); }
  bool SetDpxFactory() override { return Handle<bool>("SetDpxFactory"); }
  bool SetWifiConnectResult(bool a0) override { return Handle<bool>("SetWifiConnectResult", a0); }
  void Start() override { Handle<void>("Start"); }
  void Stop() override { Handle<void>("Stop"); }
  bool CheckNeedUpdateUsbDevRules() override { return Handle<bool>("CheckNeedUpdateUsbDevRules"); }
  bool UpdateUsbDevRules() override { return Handle<bool>("UpdateUsbDevRules"); }
  void SetDetectWorkMode(DetectWorkMode a0) override { Handle<void>("SetDetectWorkMode", a0); }
  DetectWorkMode GetDetectWorkMode() override { return Handle<DetectWorkMode>("GetDetectWorkMode"); }
};

}  // namespace beamora::testing
