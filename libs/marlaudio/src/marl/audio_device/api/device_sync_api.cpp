/*
 * Offers device operations as free functions in marl::audio_device, built on DeviceApi. Most rows
 * use the waiting macro, which hands the operation to MARL_API_SYNC together with the Device type
 * and kUnlimited. Four rows use the forwarding macro instead and take the caller's callback as
 * their last parameter. The observer functions simply pass through to DeviceApi.
 */
#include "marl/audio_device/device_sync_api.h"

#include "marl/audio/api/api_frame.h"
#include "marl/audio_device/device.h"

// Type names are fully qualified because the rows expand at global scope, outside
// marl::audio_device.
#define MARL_DEVICE_WAIT(Name, Params, ...)                                                                    \
  MARL_API_SYNC(marl::audio::detail::Hooks(), marl::audio_device, marl::audio::detail::kDeviceTag,            \
                marl::audio_device::DeviceApi, marl::audio_device::Device, kUnlimited, Name, Params __VA_OPT__(, ) \
                    __VA_ARGS__)
// The comma before the arguments is fixed here, unlike in the waiting macro, so a row needs at
// least one argument; the callback always supplies it.
#define MARL_DEVICE_FORWARD(Name, Params, ...)                                                                     \
  MARL_API_FORWARD(marl::audio_device, marl::audio::detail::kDeviceTag, marl::audio_device::DeviceApi, Name, Params, \
                   __VA_ARGS__)

using marl::audio_device::ResultCallback;

// A definition by qualified name compiles only if the namespace already declares the function, so
// a signature that drifts from the header is a build error and not a new overload.
void marl::audio_device::AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceApi::AddObserver(observer);
}
void marl::audio_device::RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceApi::RemoveObserver(observer);
}

// Each row names an operation that also has a row in the asynchronous table. The four forwarding
// rows match those using the callback executor there, and they list the callback both in the
// declaration and as the last argument.
MARL_DEVICE_WAIT(GetMicrophones, ())
MARL_DEVICE_WAIT(GetSpeakers, ())
MARL_DEVICE_WAIT(SetMicrophones, (const std::vector<DeviceInfo>& devices), devices)
MARL_DEVICE_WAIT(SetSpeakers, (const std::vector<DeviceInfo>& devices), devices)
MARL_DEVICE_WAIT(GetCurrentUsedMicrophone, ())
MARL_DEVICE_WAIT(GetCurrentUsedSpeaker, ())
MARL_DEVICE_WAIT(GetSystemUsedMic, ())
MARL_DEVICE_WAIT(GetSystemUsedSpk, ())
MARL_DEVICE_WAIT(SetCurrentUsedMicrophone, (const std::string& deviceId), deviceId)
MARL_DEVICE_WAIT(SetCurrentUsedMicrophoneDevice, (int device), device)
MARL_DEVICE_WAIT(SetCurrentUsedSpeaker, (const std::string& deviceId), deviceId)
MARL_DEVICE_WAIT(GetMatchedMicrophone, (const std::string& speakerId), speakerId)
MARL_DEVICE_WAIT(GetMatchedSpeaker, (const std::string& microphoneId), microphoneId)
MARL_DEVICE_WAIT(IsBuiltInAecAvailable, ())
MARL_DEVICE_WAIT(IsBuiltInAgcAvailable, ())
MARL_DEVICE_WAIT(IsBuiltInAnsAvailable, ())
MARL_DEVICE_WAIT(EnableBuiltInAec, (bool enable), enable)
MARL_DEVICE_WAIT(EnableBuiltInAgc, (bool enable), enable)
MARL_DEVICE_WAIT(EnableBuiltInAns, (bool enable), enable)
MARL_DEVICE_WAIT(GetCurrentActualUsedMicrophone, ())
MARL_DEVICE_WAIT(GetCurrentActualUsedSpeaker, ())
MARL_DEVICE_WAIT(IsActualSpeakerDefault, ())
MARL_DEVICE_WAIT(IsAecAvailable, ())
MARL_DEVICE_FORWARD(SetSystemStreamVolume, (short stream, short volume, const ResultCallback& callback), stream, volume,
                    callback)
MARL_DEVICE_WAIT(GetSystemStreamVolume, (short stream), stream)
MARL_DEVICE_WAIT(GetSystemStreamMaxVolume, (short stream), stream)
MARL_DEVICE_WAIT(GetSystemStreamMinVolume, (short stream), stream)
MARL_DEVICE_FORWARD(UpdateBluetoothPermissionStatus, (bool granted, const ResultCallback& callback), granted, callback)
MARL_DEVICE_FORWARD(UpdateMicrophonePermissionStatus, (bool granted, const ResultCallback& callback), granted, callback)
MARL_DEVICE_FORWARD(UpdateSystemCallPermissionStatus, (bool granted, const ResultCallback& callback), granted, callback)
MARL_DEVICE_WAIT(GetOutputDeviceConnectStatus, ())
MARL_DEVICE_WAIT(GetCurrentMicSampleRate, ())
MARL_DEVICE_WAIT(GetMicSampleRate, (const std::string& deviceId), deviceId)
