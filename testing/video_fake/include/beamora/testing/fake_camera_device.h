/*
 * Takes the place of the camera device module in tests by forwarding operations to Handle under
 * the method's own name. No camera state is kept here: a getter returns what Handle yields,
 * whatever the setters were given before. GetSignals bypasses Handle and gives out the public
 * signal block, so a test can raise signals on the same object that the code under test subscribes
 * to.
 */
#pragma once

// A recording camera device module: every operation records its name, its
// argument copies and its thread, then runs the script (see ScriptedModule).
// The signal block is the fake's own.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/camera_device/device.h"

namespace marl::camera_device::test {

// The override keyword makes the compiler check the signatures, but nothing checks the name
// strings, so renaming a method means changing its string by hand.
class FakeCameraDevice : public client_api::test::ScriptedModule<Device> {
 public:
  // The reference points into the fake, which therefore has to outlive its subscribers' use of it.
  DeviceSignals& GetSignals() override { return signals; }
  DeviceSignals signals;

  std::vector<DeviceInfo> GetCameras() override { return Handle<std::vector<DeviceInfo>>("GetCameras"); }
  void SetCameras(const std::vector<DeviceInfo>& a0) override { Handle<void>("SetCameras", a0); }
  void SetMainCamera(const std::string& a0) override { Handle<void>("SetMainCamera", a0); }
  DeviceInfo GetMainCamera() override { return Handle<DeviceInfo>("GetMainCamera"); }
  DeviceInfo GetCamera(const std::string& a0) override { return Handle<DeviceInfo>("GetCamera", a0); }
  // Both arguments are strings, so swapping them would still compile; they are passed on in the
  // declared order.
  void SetCameraName(const std::string& a0, const std::string& a1) override { Handle<void>("SetCameraName", a0, a1); }
  void SetActiveSpeakerCamera(const std::string& a0) override { Handle<void>("SetActiveSpeakerCamera", a0); }
  DeviceInfo GetActiveSpeakerCamera() override { return Handle<DeviceInfo>("GetActiveSpeakerCamera"); }
  std::string GetCurrentUsedCamera() override { return Handle<std::string>("GetCurrentUsedCamera"); }
  void SetCurrentUsedCamera(const std::string& a0) override { Handle<void>("SetCurrentUsedCamera", a0); }
  // Returns a DeviceInfo where GetCurrentUsedCamera returns a string. The two go to Handle under
  // different names, so a test has to prepare them separately.
  DeviceInfo GetCurrentActualUsedCamera() override { return Handle<DeviceInfo>("GetCurrentActualUsedCamera"); }
  void CleanDevicesOnTalkFinished() override { Handle<void>("CleanDevicesOnTalkFinished"); }
  void SetRoiEnableCamera(const std::string& a0, bool a1) override { Handle<void>("SetRoiEnableCamera", a0, a1); }
  void SetCameraMode(const std::string& a0, CameraMode a1) override { Handle<void>("SetCameraMode", a0, a1); }
  std::vector<TelepresenceCameraInfo> GetTelepresenceCameraInfos() override {
    return Handle<std::vector<TelepresenceCameraInfo>>("GetTelepresenceCameraInfos");
  }
  void SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo& a0) override {
    Handle<void>("SetCurrentTelepresenceCameraInfo", a0);
  }
  TelepresenceCameraInfo GetCurrentTelepresenceCameraInfo() override {
    return Handle<TelepresenceCameraInfo>("GetCurrentTelepresenceCameraInfo");
  }
};

}  // namespace marl::camera_device::test
