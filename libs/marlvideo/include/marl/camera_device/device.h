#pragma once

// The camera device module's interface as the video library reads it. No
// library of this system registers it yet: callers look it up with TryGet and
// take a default DeviceInfo without it.

#include <string>

#include "marl/base/module/module.h"
#include "marl/camera_device/device_info.h"

namespace marl::camera_device {

// Camera modes the video library tells apart.
inline constexpr int kCameraModeFramed = 4;

class __attribute__((visibility("default"))) Device : public base::module::Module {
 public:
  ~Device() override = default;
  // The record of camera `deviceId`; a default record for an unknown one.
  // Any thread.
  virtual DeviceInfo GetCamera(const std::string& deviceId) = 0;
};

}  // namespace marl::camera_device
