#include "marl/camera_device/device_api.h"

#include "marl/detail/observer_registration.h"
#include "marl/video/api/module_api_frame.h"

#define MARL_CAMERA_DEVICE_ASYNC(Name, Params, ...)                                                            \
  MARL_API_METHOD(video::detail::ModuleApiHooks(), DeviceApi, camera_device, video::detail::kCameraDeviceTag, \
                  Device, kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::camera_device {

#define MARL_CAMERA_DEVICE_OBSERVE(member) \
  registration.Async(signals.member, &DeviceObserver::member, "DeviceObserver." #member)

void DeviceSignalsRegister_AddObserver(DeviceSignals& signals, const std::weak_ptr<DeviceObserver>& observer) {
  marl::detail::ObserverRegistration<DeviceObserver> registration(observer, video::detail::kCameraDeviceTag);
  if (!registration) return;
  MARL_CAMERA_DEVICE_OBSERVE(onCamerasChanged);
  MARL_CAMERA_DEVICE_OBSERVE(onCamerasAdded);
  MARL_CAMERA_DEVICE_OBSERVE(onCamerasRemoved);
  MARL_CAMERA_DEVICE_OBSERVE(onCurrentUsedCameraChanged);
  registration.Sync(signals.onCurrentUsedCameraLost, &DeviceObserver::onCurrentUsedCameraLost,
                    "DeviceObserver.onCurrentUsedCameraLost");
  MARL_CAMERA_DEVICE_OBSERVE(onMainCameraChanged);
  MARL_CAMERA_DEVICE_OBSERVE(onCurrentTelepresenceCameraInfoChanged);
}

#undef MARL_CAMERA_DEVICE_OBSERVE

void DeviceSignalsRegister_RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) {
  marl::detail::RemoveObserver(observer, video::detail::kCameraDeviceTag, "DeviceApi::RemoveObserver");
}

void DeviceApi::AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  client_api::WithModule<Device>(video::detail::kCameraDeviceTag, "DeviceApi::AddObserver",
                                 [&](Device& device) { DeviceSignalsRegister_AddObserver(device.GetSignals(), observer); });
}

void DeviceApi::RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceSignalsRegister_RemoveObserver(observer);
}

MARL_CAMERA_DEVICE_ASYNC(GetCameras, ())
MARL_CAMERA_DEVICE_ASYNC(SetCameras, (const std::vector<DeviceInfo>& cameras), cameras)
MARL_CAMERA_DEVICE_ASYNC(SetMainCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_ASYNC(GetMainCamera, ())
MARL_CAMERA_DEVICE_ASYNC(GetCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_ASYNC(SetCameraName, (const std::string& deviceId, const std::string& name), deviceId, name)
MARL_CAMERA_DEVICE_ASYNC(SetActiveSpeakerCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_ASYNC(GetActiveSpeakerCamera, ())
MARL_CAMERA_DEVICE_ASYNC(GetCurrentUsedCamera, ())
MARL_CAMERA_DEVICE_ASYNC(SetCurrentUsedCamera, (const std::string& deviceId), deviceId)
MARL_CAMERA_DEVICE_ASYNC(GetCurrentActualUsedCamera, ())
MARL_CAMERA_DEVICE_ASYNC(CleanDevicesOnTalkFinished, ())
MARL_CAMERA_DEVICE_ASYNC(SetRoiEnableCamera, (const std::string& deviceId, bool enable), deviceId, enable)
MARL_CAMERA_DEVICE_ASYNC(SetCameraMode, (const std::string& deviceId, CameraMode mode), deviceId, mode)
MARL_CAMERA_DEVICE_ASYNC(GetTelepresenceCameraInfos, ())
MARL_CAMERA_DEVICE_ASYNC(SetCurrentTelepresenceCameraInfo, (const TelepresenceCameraInfo& info), info)
MARL_CAMERA_DEVICE_ASYNC(GetCurrentTelepresenceCameraInfo, ())

}  // namespace marl::camera_device
