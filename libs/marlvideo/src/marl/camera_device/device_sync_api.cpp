/*
 * Offers the camera device operations as blocking free functions on top of DeviceApi. Each row at
 * the end becomes one function of marl::camera_device through the shared MARL_API_SYNC frame,
 * while the two observer functions pass straight on to DeviceApi.
 */
#include "marl/camera_device/device_sync_api.h"

#include "marl/camera_device/device.h"
#include "marl/video/api/module_api_frame.h"

// A row gives the wait kind, the name, the parameter list in its own parentheses and the arguments
// to pass on. __VA_OPT__ drops the comma when there are no arguments, as for GetCameras with ().
#define MARL_CAMERA_DEVICE_WAIT(WaitKind, Name, Params, ...)                                                   \
  MARL_API_SYNC(marl::video::detail::ModuleApiHooks(), marl::camera_device, marl::video::detail::kCameraDeviceTag, \
                marl::camera_device::DeviceApi, marl::camera_device::Device, WaitKind, Name, Params __VA_OPT__(, ) \
                    __VA_ARGS__)

void marl::camera_device::AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceApi::AddObserver(observer);
}
void marl::camera_device::RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceApi::RemoveObserver(observer);
}

// A kLimited row, such as SetCameraMode, stops waiting at the bound kept in the module hooks; a
// kUnlimited row has no such bound, so its caller is blocked until the answer comes.
MARL_CAMERA_DEVICE_WAIT(kUnlimited, GetCameras, ())
MARL_CAMERA_DEVICE_WAIT(kUnlimited, SetCameras, (const std::vector<DeviceInfo>& infos), infos)
MARL_CAMERA_DEVICE_WAIT(kUnlimited, SetMainCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_WAIT(kUnlimited, GetMainCamera, ())
MARL_CAMERA_DEVICE_WAIT(kUnlimited, GetCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_WAIT(kUnlimited, SetCameraName, (const std::string& deviceId, const std::string& deviceName),
                        deviceId, deviceName)
MARL_CAMERA_DEVICE_WAIT(kLimited, SetActiveSpeakerCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_WAIT(kLimited, GetActiveSpeakerCamera, ())
MARL_CAMERA_DEVICE_WAIT(kUnlimited, GetCurrentUsedCamera, ())
MARL_CAMERA_DEVICE_WAIT(kUnlimited, SetCurrentUsedCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_WAIT(kUnlimited, GetCurrentActualUsedCamera, ())
MARL_CAMERA_DEVICE_WAIT(kUnlimited, SetRoiEnableCamera, (const std::string& deviceId, bool isEnable), deviceId,
                        isEnable)
MARL_CAMERA_DEVICE_WAIT(kLimited, SetCameraMode, (const std::string& deviceId, CameraMode mode), deviceId, mode)
MARL_CAMERA_DEVICE_WAIT(kLimited, GetTelepresenceCameraInfos, ())
MARL_CAMERA_DEVICE_WAIT(kLimited, SetCurrentTelepresenceCameraInfo, (const TelepresenceCameraInfo& info), info)
MARL_CAMERA_DEVICE_WAIT(kLimited, GetCurrentTelepresenceCameraInfo, ())
