#pragma once

// The exported audio device functions. Waiting functions run the DeviceApi
// method of the same name and wait without limit for its answer on the
// calling thread (a thread outside the framework's executors), under monitor
// "<Function>" on "marl.audio_device" (50 ms, covering the wait):
//   - success: the value, 900200 and an empty message;
//   - failure: a value-initialised value with the failure code and text;
//   - a task the framework drops: 900599 "unfinished task handle!";
//   - called on a framework executor thread: 900400 "Sync call on framework
//     executor thread" at once, logged.
// The four functions taking a callback hand it to the DeviceApi method
// (monitor 10 ms) and return at once. The observer functions are DeviceApi's.

#include <memory>
#include <string>
#include <vector>

#include "marl/audio_device/device_api.h"
#include "marl/audio_device/device_observer.h"
#include "marl/audio_device/device_types.h"
#include "marl/response.h"

#define MARL_DEVICE_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::audio_device {

MARL_DEVICE_SYNC_EXPORT void AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;
MARL_DEVICE_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<std::vector<DeviceInfo>> GetMicrophones() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<std::vector<DeviceInfo>> GetSpeakers() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> SetMicrophones(const std::vector<DeviceInfo>& devices) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> SetSpeakers(const std::vector<DeviceInfo>& devices) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<std::string> GetCurrentUsedMicrophone() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<std::string> GetCurrentUsedSpeaker() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetSystemUsedMic() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetSystemUsedSpk() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> SetCurrentUsedMicrophone(const std::string& deviceId) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> SetCurrentUsedMicrophoneDevice(int device) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> SetCurrentUsedSpeaker(const std::string& deviceId) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetMatchedMicrophone(const std::string& speakerId) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetMatchedSpeaker(const std::string& microphoneId) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<bool> IsBuiltInAecAvailable() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<bool> IsBuiltInAgcAvailable() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<bool> IsBuiltInAnsAvailable() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> EnableBuiltInAec(bool enable) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> EnableBuiltInAgc(bool enable) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<EmptyData> EnableBuiltInAns(bool enable) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetCurrentActualUsedMicrophone() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<DeviceInfo> GetCurrentActualUsedSpeaker() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<bool> IsActualSpeakerDefault() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<bool> IsAecAvailable() noexcept;
MARL_DEVICE_SYNC_EXPORT void SetSystemStreamVolume(short stream, short volume, const ResultCallback& callback) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<short> GetSystemStreamVolume(short stream) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<short> GetSystemStreamMaxVolume(short stream) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<short> GetSystemStreamMinVolume(short stream) noexcept;
MARL_DEVICE_SYNC_EXPORT void UpdateBluetoothPermissionStatus(bool granted, const ResultCallback& callback) noexcept;
MARL_DEVICE_SYNC_EXPORT void UpdateMicrophonePermissionStatus(bool granted, const ResultCallback& callback) noexcept;
MARL_DEVICE_SYNC_EXPORT void UpdateSystemCallPermissionStatus(bool granted, const ResultCallback& callback) noexcept;
MARL_DEVICE_SYNC_EXPORT Response<AudioDeviceStatus> GetOutputDeviceConnectStatus() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<int> GetCurrentMicSampleRate() noexcept;
MARL_DEVICE_SYNC_EXPORT Response<int> GetMicSampleRate(const std::string& deviceId) noexcept;

}  // namespace marl::audio_device

#undef MARL_DEVICE_SYNC_EXPORT
