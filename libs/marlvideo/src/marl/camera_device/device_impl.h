#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/camera_device/device.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::camera_device {

class SystemAudio;

using marl::camera_device::CameraMode;
using marl::camera_device::DeviceInfo;
using marl::camera_device::DeviceSignals;
using marl::camera_device::TelepresenceCameraInfo;

// The camera device module. The list comes from the video module's
// EnumCameraList on every refresh; plug events come from the platform layer.
// State is touched on the logic executor only (client tasks, plug handlers,
// the start-up refresh), so the module takes no lock. Held in shared
// ownership: the handlers hold it weakly.
class DeviceImpl final : public marl::camera_device::Device, public std::enable_shared_from_this<DeviceImpl> {
 public:
  // The platform layer over the system's video nodes.
  DeviceImpl();
  // With the platform layer `systemAudio` (tests pass one on a folder of
  // their own).
  explicit DeviceImpl(std::shared_ptr<SystemAudio> systemAudio);
  ~DeviceImpl() override;

  void OnStart() override;
  void OnStop() override;

  DeviceSignals& GetSignals() override { return m_signals; }
  std::vector<DeviceInfo> GetCameras() override { return m_cameras; }
  void SetCameras(const std::vector<DeviceInfo>& cameras) override;
  void SetMainCamera(const std::string&) override {}
  DeviceInfo GetMainCamera() override { return {}; }
  DeviceInfo GetCamera(const std::string&) override { return {}; }
  void SetCameraName(const std::string&, const std::string&) override {}
  void SetActiveSpeakerCamera(const std::string&) override {}
  DeviceInfo GetActiveSpeakerCamera() override { return {}; }
  std::string GetCurrentUsedCamera() override;
  void SetCurrentUsedCamera(const std::string& deviceId) override;
  DeviceInfo GetCurrentActualUsedCamera() override;
  void CleanDevicesOnTalkFinished() override {}
  void SetRoiEnableCamera(const std::string&, bool) override {}
  void SetCameraMode(const std::string& deviceId, CameraMode mode) override;
  std::vector<TelepresenceCameraInfo> GetTelepresenceCameraInfos() override { return {}; }
  void SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo&) override {}
  TelepresenceCameraInfo GetCurrentTelepresenceCameraInfo() override { return {}; }

 private:
  // Reloads the list; true when its length or its set of ids changed.
  bool RefreshCameraDeviceInfo();
  // Keeps the current id on an attached camera, preferring the last used
  // one; true when the selection changed (always for an empty list).
  bool SelectCurrentUsedCamera();
  void OnVideoDeviceConnected(const std::string& deviceId);
  void OnVideoDeviceLost(const std::string& deviceId);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  DeviceSignals m_signals;
  std::string m_lastUsedCameraId;
  std::string m_currentUsedCameraId;
  std::vector<DeviceInfo> m_cameras;
  std::shared_ptr<SystemAudio> m_systemAudio;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

// The app types that have a camera device module (the empty text is the
// desktop application).
const std::set<std::string>& DeviceAppTypes();

}  // namespace marl::business::talk::media::camera_device
