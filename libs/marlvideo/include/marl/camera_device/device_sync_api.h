#pragma once

// The exported camera device functions: each runs the DeviceApi method of
// its name on a thread outside the framework's executors and answers the
// module's value (900200) or its failure with a value-initialised value, under
// monitor "<Function>" on "marl.camera_device". Bounded ones (10 ms monitor)
// give up after 5 s with 902007 "Sync call timeout"; unbounded ones (50 ms)
// wait for the module, or 900599 when its task is dropped. The frame refuses
// executor threads (900400). AddObserver and RemoveObserver are DeviceApi's.

#include <memory>
#include <string>
#include <vector>

#include "marl/camera_device/device_api.h"
#include "marl/camera_device/device_observer.h"
#include "marl/response.h"

#define MARL_CAMERA_DEVICE_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::camera_device {

MARL_CAMERA_DEVICE_SYNC_EXPORT void AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;

// Unbounded.
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<std::vector<DeviceInfo>> GetCameras() noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetCameras(const std::vector<DeviceInfo>& infos) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetMainCamera(const std::string& deviceId) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetMainCamera() noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetCamera(const std::string& deviceId) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetCameraName(const std::string& deviceId,
                                                                 const std::string& deviceName) noexcept;
// Bounded.
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetActiveSpeakerCamera(const std::string& deviceId) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetActiveSpeakerCamera() noexcept;
// Unbounded.
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<std::string> GetCurrentUsedCamera() noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetCurrentUsedCamera(const std::string& deviceId) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetCurrentActualUsedCamera() noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetRoiEnableCamera(const std::string& deviceId, bool isEnable) noexcept;
// Bounded.
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetCameraMode(const std::string& deviceId, CameraMode mode) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<std::vector<TelepresenceCameraInfo>> GetTelepresenceCameraInfos() noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<EmptyData> SetCurrentTelepresenceCameraInfo(
    const TelepresenceCameraInfo& info) noexcept;
MARL_CAMERA_DEVICE_SYNC_EXPORT Response<TelepresenceCameraInfo> GetCurrentTelepresenceCameraInfo() noexcept;

}  // namespace marl::camera_device
