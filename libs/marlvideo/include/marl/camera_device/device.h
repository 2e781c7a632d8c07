#pragma once

// The camera device module: the list of attached cameras, the camera video
// capture uses and the user's choice kept across runs. Callers reach it by
// virtual slot, so the order below is a contract between deliverables.
// Operations run on the framework's logic executor; failures are thrown as
// MarlException.

#include <string>
#include <tuple>
#include <vector>

#include "marl/base/json/json_fields.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/camera_device/device_info.h"

namespace marl::camera_device {

// Camera modes the video library tells apart.
inline constexpr int kCameraModeFramed = 4;

struct __attribute__((visibility("default"))) TelepresenceCameraInfo {
  int mode = 0;
  std::vector<DeviceInfo> cameras;
  bool operator==(const TelepresenceCameraInfo&) const = default;
};
constexpr auto JsonFields(const TelepresenceCameraInfo*) {
  using marl::base::json::Field;
  using R = TelepresenceCameraInfo;
  return std::tuple{Field("mode", &R::mode), Field("cameras", &R::cameras)};
}

// The module's signals, in this order. onCurrentUsedCameraLost is
// synchronous: raising it returns once every slot returned. The module
// itself raises onCamerasChanged, onCurrentUsedCameraChanged and
// onCurrentUsedCameraLost; the others exist for other modules' blocks.
struct __attribute__((visibility("default"))) DeviceSignals {
  marl::base::threading::AsyncSignal<std::vector<DeviceInfo>> onCamerasChanged;
  marl::base::threading::AsyncSignal<std::vector<DeviceInfo>> onCamerasAdded;
  marl::base::threading::AsyncSignal<std::vector<DeviceInfo>> onCamerasRemoved;
  marl::base::threading::AsyncSignal<std::string> onCurrentUsedCameraChanged;
  marl::base::threading::Signal<void(const std::string&)> onCurrentUsedCameraLost;
  marl::base::threading::AsyncSignal<DeviceInfo, DeviceInfo> onMainCameraChanged;
  marl::base::threading::AsyncSignal<TelepresenceCameraInfo, TelepresenceCameraInfo>
      onCurrentTelepresenceCameraInfoChanged;
};

class __attribute__((visibility("default"))) Device : public marl::base::module::Module {
 public:
  virtual DeviceSignals& GetSignals() = 0;                                                  // 6
  virtual std::vector<DeviceInfo> GetCameras() = 0;                                         // 7
  virtual void SetCameras(const std::vector<DeviceInfo>& cameras) = 0;                      // 8
  virtual void SetMainCamera(const std::string& deviceId) = 0;                              // 9
  virtual DeviceInfo GetMainCamera() = 0;                                                   // 10
  virtual DeviceInfo GetCamera(const std::string& deviceId) = 0;                            // 11
  virtual void SetCameraName(const std::string& deviceId, const std::string& name) = 0;     // 12
  virtual void SetActiveSpeakerCamera(const std::string& deviceId) = 0;                     // 13
  virtual DeviceInfo GetActiveSpeakerCamera() = 0;                                          // 14
  virtual std::string GetCurrentUsedCamera() = 0;                                           // 15
  virtual void SetCurrentUsedCamera(const std::string& deviceId) = 0;                       // 16
  virtual DeviceInfo GetCurrentActualUsedCamera() = 0;                                      // 17
  virtual void CleanDevicesOnTalkFinished() = 0;                                            // 18
  virtual void SetRoiEnableCamera(const std::string& deviceId, bool enable) = 0;            // 19
  virtual void SetCameraMode(const std::string& deviceId, CameraMode mode) = 0;             // 20
  virtual std::vector<TelepresenceCameraInfo> GetTelepresenceCameraInfos() = 0;             // 21
  virtual void SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo& info) = 0;    // 22
  virtual TelepresenceCameraInfo GetCurrentTelepresenceCameraInfo() = 0;                    // 23
};

}  // namespace marl::camera_device
