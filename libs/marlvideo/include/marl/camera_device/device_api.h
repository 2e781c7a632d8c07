#pragma once

// The asynchronous client of the camera device module
// (marl::camera_device::Device), one static method per module operation in
// the interface's order: the task runs on the framework's logic executor and
// calls the operation of the same name; the answer (900200 and the value, or
// the failure's code and text with a value-initialised value; 900599 for a
// dropped task) comes once, on the logic executor. Monitor and task name
// "camera_device<Method>" under "marl.camera_device", 10 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/camera_device/device.h"
#include "marl/camera_device/device_observer.h"

namespace marl::camera_device {

class __attribute__((visibility("default"))) DeviceApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  DeviceApi() = delete;

  // On the caller's thread: the module's signal block connected to the
  // observer; a missing module connects nothing and is reported through the
  // framework's exception handler.
  static void AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;

  static void GetCameras(const ValueCallback<std::vector<DeviceInfo>>& callback) noexcept;
  static void SetCameras(const std::vector<DeviceInfo>& cameras, const ResultCallback& callback) noexcept;
  static void SetMainCamera(const std::string& deviceId, const ResultCallback& callback) noexcept;
  static void GetMainCamera(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void GetCamera(const std::string& deviceId, const ValueCallback<DeviceInfo>& callback) noexcept;
  static void SetCameraName(const std::string& deviceId, const std::string& name,
                            const ResultCallback& callback) noexcept;
  static void SetActiveSpeakerCamera(const std::string& deviceId, const ResultCallback& callback) noexcept;
  static void GetActiveSpeakerCamera(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void GetCurrentUsedCamera(const ValueCallback<std::string>& callback) noexcept;
  static void SetCurrentUsedCamera(const std::string& deviceId, const ResultCallback& callback) noexcept;
  static void GetCurrentActualUsedCamera(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void CleanDevicesOnTalkFinished(const ResultCallback& callback) noexcept;
  static void SetRoiEnableCamera(const std::string& deviceId, bool enable, const ResultCallback& callback) noexcept;
  static void SetCameraMode(const std::string& deviceId, CameraMode mode, const ResultCallback& callback) noexcept;
  static void GetTelepresenceCameraInfos(const ValueCallback<std::vector<TelepresenceCameraInfo>>& callback) noexcept;
  static void SetCurrentTelepresenceCameraInfo(const TelepresenceCameraInfo& info,
                                               const ResultCallback& callback) noexcept;
  static void GetCurrentTelepresenceCameraInfo(const ValueCallback<TelepresenceCameraInfo>& callback) noexcept;
};

}  // namespace marl::camera_device
