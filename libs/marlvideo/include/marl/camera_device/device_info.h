#pragma once

// The camera record of the camera device module, answered in lists by the
// video module's EnumCameraList.

#include <string>
#include <tuple>

#include "marl/base/json/json_fields.h"

namespace marl::camera_device {

enum class DispatchType : int32_t { None = 0 };
enum class CameraMode : int32_t { None = 0 };

struct __attribute__((visibility("default"))) DeviceInfo {
  std::string friendlyName;
  std::string deviceId;
  std::string id;
  int vId = 0;
  bool isMain = false;
  std::string deviceName;
  bool isVirtualCam = false;
  bool isActiveSpeaker = false;
  bool isFrameLayout = false;
  std::string relateMainDeviceId;
  DispatchType dispatchType = DispatchType::None;
  bool enableRoi = false;
  CameraMode mode = CameraMode::None;
  int position = 0;
  bool operator==(const DeviceInfo&) const = default;
};
constexpr auto JsonFields(const DeviceInfo*) {
  using marl::base::json::Field;
  using R = DeviceInfo;
  return std::tuple{Field("friendlyName", &R::friendlyName),
                    Field("deviceId", &R::deviceId),
                    Field("id", &R::id),
                    Field("vId", &R::vId),
                    Field("isMain", &R::isMain),
                    Field("deviceName", &R::deviceName),
                    Field("isVirtualCam", &R::isVirtualCam),
                    Field("isActiveSpeaker", &R::isActiveSpeaker),
                    Field("isFrameLayout", &R::isFrameLayout),
                    Field("relateMainDeviceId", &R::relateMainDeviceId),
                    Field("dispatchType", &R::dispatchType),
                    Field("enableRoi", &R::enableRoi),
                    Field("mode", &R::mode),
                    Field("position", &R::position)};
}

}  // namespace marl::camera_device
