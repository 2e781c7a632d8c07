#pragma once

#include <optional>
#include <string>
#include <vector>

#include "marl/camera_device/device.h"

namespace marlvideo_test {

// A camera device module answering what the test sets: `info` for every
// camera query, `cameras` (when set, else just `info`) for the list. The
// test raises its signals itself. `queries` lists the ids GetCamera was
// asked for, "main" for each GetMainCamera.
class FakeCameraDevice final : public marl::camera_device::Device {
 public:
  using DeviceInfo = marl::camera_device::DeviceInfo;
  using Telepresence = marl::camera_device::TelepresenceCameraInfo;
  DeviceInfo info;
  std::optional<std::vector<DeviceInfo>> cameras;
  std::vector<std::string> queries;
  DeviceInfo GetCamera(const std::string& deviceId) override {
    queries.push_back(deviceId);
    return info;
  }

  marl::camera_device::DeviceSignals& GetSignals() override { return m_signals; }
  std::vector<DeviceInfo> GetCameras() override { return cameras ? *cameras : std::vector<DeviceInfo>{info}; }
  void SetCameras(const std::vector<DeviceInfo>&) override {}
  void SetMainCamera(const std::string&) override {}
  DeviceInfo GetMainCamera() override {
    queries.push_back("main");
    return info;
  }
  void SetCameraName(const std::string&, const std::string&) override {}
  void SetActiveSpeakerCamera(const std::string&) override {}
  DeviceInfo GetActiveSpeakerCamera() override { return {}; }
  std::string GetCurrentUsedCamera() override { return info.deviceId; }
  void SetCurrentUsedCamera(const std::string&) override {}
  DeviceInfo GetCurrentActualUsedCamera() override { return info; }
  void CleanDevicesOnTalkFinished() override {}
  void SetRoiEnableCamera(const std::string&, bool) override {}
  void SetCameraMode(const std::string&, marl::camera_device::CameraMode) override {}
  std::vector<Telepresence> GetTelepresenceCameraInfos() override { return {}; }
  void SetCurrentTelepresenceCameraInfo(const Telepresence&) override {}
  Telepresence GetCurrentTelepresenceCameraInfo() override { return {}; }

 private:
  marl::camera_device::DeviceSignals m_signals;
};

}  // namespace marlvideo_test
