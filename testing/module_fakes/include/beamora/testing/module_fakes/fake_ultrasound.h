#pragma once

// The ultrasound module for client-API and UI tests: every operation records
// its name, argument copies and thread, then runs the script (value, delay,
// throw, or hold); the test emits on the signal block. File it with the
// module manager before the framework creates its modules.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/ultrasound/ultrasound.h"

namespace beamora::testing {

class FakeUltrasound : public marl::client_api::test::ScriptedModule<marl::ultrasound::Ultrasound> {
 public:
  marl::ultrasound::UltrasoundSignals signals;

  marl::ultrasound::UltrasoundSignals& GetSignals() override { return signals; }
  void SetUltrasoundSendEnable(bool a0) override { Handle<void>("SetUltrasoundSendEnable", a0); }
  void SetUltrasoundRecvEnable(bool a0) override { Handle<void>("SetUltrasoundRecvEnable", a0); }
  void SetShareConfirmEnable(bool a0) override { Handle<void>("SetShareConfirmEnable", a0); }
  bool GetUltrasoundSendEnable() override { return Handle<bool>("GetUltrasoundSendEnable"); }
  bool GetUltrasoundRecvEnable() override { return Handle<bool>("GetUltrasoundRecvEnable"); }
  bool GetShareConfirmEnable() override { return Handle<bool>("GetShareConfirmEnable"); }
  void StartUltrasoundDetect() override { Handle<void>("StartUltrasoundDetect"); }
  void StopUltrasoundDetect() override { Handle<void>("StopUltrasoundDetect"); }
  std::vector<marl::ultrasound::ShareDeviceInfo> GetShareDeviceInfo() override {
    return Handle<std::vector<marl::ultrasound::ShareDeviceInfo>>("GetShareDeviceInfo");
  }
  void ClearShareDeviceInfo() override { Handle<void>("ClearShareDeviceInfo"); }
  std::vector<marl::ultrasound::DetectInfo> GetDetectInfo() override {
    return Handle<std::vector<marl::ultrasound::DetectInfo>>("GetDetectInfo");
  }
  void ClearDetectInfo() override { Handle<void>("ClearDetectInfo"); }
  void InitDetector() override { Handle<void>("InitDetector"); }
};

}  // namespace beamora::testing
