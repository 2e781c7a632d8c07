/*
 * Defines the asynchronous device operations of DeviceApi from a table of macro rows. Each row
 * names an operation and its parameters, and the macro chosen for it decides which executor is
 * passed on to MARL_API_METHOD. Observers take another path: adding one goes through the Device
 * module to reach its signals, while removing one needs only the observer itself.
 */
#include "marl/audio_device/device_api.h"

#include "marl/audio/api/api_frame.h"
#include "marl/audio_device/device.h"

// Where is the executor, Params the parenthesised declaration list, and the remaining arguments
// are the bare names to pass on. __VA_OPT__ adds the comma only when there are such names; for
// GetMicrophones, which has none, a fixed comma would pass an extra empty argument.
#define MARL_DEVICE_ASYNC_ON(Where, Name, Params, ...)                                                     \
  MARL_API_METHOD(audio::detail::Hooks(), DeviceApi, audio_device, audio::detail::kDeviceTag, Device, Where, Name, \
                  Params __VA_OPT__(, ) __VA_ARGS__)
// The usual choice: device operations share the logic executor.
#define MARL_DEVICE_ASYNC(Name, Params, ...) MARL_DEVICE_ASYNC_ON(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// Used by the stream volume setter and the three permission updates. The same four are forwarded
// with a callback in the synchronous functions, so moving a row between the macros affects both
// sides.
#define MARL_DEVICE_ASYNC_CB(Name, Params, ...) \
  MARL_DEVICE_ASYNC_ON(kCallbackExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::audio_device {

// The lambda captures the observer by reference, so it has to run before this call returns.
void DeviceApi::AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  client_api::WithModule<Device>(audio::detail::kDeviceTag, "DeviceApi::AddObserver",
                                 [&](Device& device) { DeviceSignalsRegister_AddObserver(device.GetSignals(), observer); });
}

// Does not look up the Device module, so removal does not depend on one being present.
void DeviceApi::RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept {
  DeviceSignalsRegister_RemoveObserver(observer);
}

// The names after the parameter list must repeat the parameters in the same order: SetTalking
// declares talkId and talking, then passes talkId, talking. The parentheses keep the commas of the
// declaration inside one macro argument, and an operation without parameters still needs the empty
// pair.
MARL_DEVICE_ASYNC(GetMicrophones, ())
MARL_DEVICE_ASYNC(GetSpeakers, ())
MARL_DEVICE_ASYNC(SetMicrophones, (const std::vector<DeviceInfo>& devices), devices)
MARL_DEVICE_ASYNC(SetSpeakers, (const std::vector<DeviceInfo>& devices), devices)
MARL_DEVICE_ASYNC(GetCurrentUsedMicrophone, ())
MARL_DEVICE_ASYNC(GetCurrentUsedSpeaker, ())
MARL_DEVICE_ASYNC(GetSystemUsedMic, ())
MARL_DEVICE_ASYNC(GetSystemUsedSpk, ())
MARL_DEVICE_ASYNC(SetCurrentUsedMicrophone, (const std::string& deviceId), deviceId)
MARL_DEVICE_ASYNC(SetCurrentUsedMicrophoneDevice, (int device), device)
MARL_DEVICE_ASYNC(SetCurrentUsedSpeaker, (const std::string& deviceId), deviceId)
MARL_DEVICE_ASYNC(GetMatchedMicrophone, (const std::string& speakerId), speakerId)
MARL_DEVICE_ASYNC(GetMatchedSpeaker, (const std::string& microphoneId), microphoneId)
MARL_DEVICE_ASYNC(IsBuiltInAecAvailable, ())
MARL_DEVICE_ASYNC(IsBuiltInAgcAvailable, ())
MARL_DEVICE_ASYNC(IsBuiltInAnsAvailable, ())
MARL_DEVICE_ASYNC(EnableBuiltInAec, (bool enable), enable)
MARL_DEVICE_ASYNC(EnableBuiltInAgc, (bool enable), enable)
MARL_DEVICE_ASYNC(EnableBuiltInAns, (bool enable), enable)
MARL_DEVICE_ASYNC(GetEnableAec, ())
MARL_DEVICE_ASYNC(GetEnableBypass, ())
MARL_DEVICE_ASYNC(GetCurrentActualUsedMicrophone, ())
MARL_DEVICE_ASYNC(GetCurrentActualUsedSpeaker, ())
MARL_DEVICE_ASYNC(IsActualSpeakerDefault, ())
MARL_DEVICE_ASYNC(IsAecAvailable, ())
MARL_DEVICE_ASYNC_CB(SetSystemStreamVolume, (short stream, short volume), stream, volume)
MARL_DEVICE_ASYNC(GetSystemStreamVolume, (short stream), stream)
MARL_DEVICE_ASYNC(GetSystemStreamMaxVolume, (short stream), stream)
MARL_DEVICE_ASYNC(GetSystemStreamMinVolume, (short stream), stream)
MARL_DEVICE_ASYNC_CB(UpdateBluetoothPermissionStatus, (bool granted), granted)
MARL_DEVICE_ASYNC_CB(UpdateMicrophonePermissionStatus, (bool granted), granted)
MARL_DEVICE_ASYNC_CB(UpdateSystemCallPermissionStatus, (bool granted), granted)
MARL_DEVICE_ASYNC(GetOutputDeviceConnectStatus, ())
MARL_DEVICE_ASYNC(RefreshAudioDevice, ())
MARL_DEVICE_ASYNC(HandleAudioDeviceEvent, (AudioDeviceEvent event), event)
MARL_DEVICE_ASYNC(HandleAudioFocusChanged, (int focus), focus)
MARL_DEVICE_ASYNC(PickOutputDeviceByPriority, ())
MARL_DEVICE_ASYNC(SetOutputDeviceByTalkType, (audio::TalkType type), type)
MARL_DEVICE_ASYNC(ResetAudioOutputDevice, ())
MARL_DEVICE_ASYNC(CheckPermissionStatus, ())
MARL_DEVICE_ASYNC(SetRing, (int talkId, const ContactInfo& contact), talkId, contact)
MARL_DEVICE_ASYNC(SetOutGoingCall, (int talkId, const ContactInfo& contact), talkId, contact)
MARL_DEVICE_ASYNC(UpdateContact, (int talkId, const ContactInfo& contact), talkId, contact)
MARL_DEVICE_ASYNC(SetEnterDial, (int talkId), talkId)
MARL_DEVICE_ASYNC(SetRingBack, (int talkId), talkId)
MARL_DEVICE_ASYNC(SetTalking, (int talkId, bool talking), talkId, talking)
MARL_DEVICE_ASYNC(SetMuteLight, (int talkId, bool mute), talkId, mute)
MARL_DEVICE_ASYNC(SetHold, (int talkId, bool hold, const ContactInfo& contact), talkId, hold, contact)
MARL_DEVICE_ASYNC(IsMute, ())
MARL_DEVICE_ASYNC(ExportHidLog, ())
MARL_DEVICE_ASYNC(GetAllCorvaneUsb, ())
MARL_DEVICE_ASYNC(CleanHidLog, ())
MARL_DEVICE_ASYNC(CleanDevicesOnTalkFinished, ())
MARL_DEVICE_ASYNC(IsSupportMultiCall, ())
MARL_DEVICE_ASYNC(GetCurrentMicSampleRate, ())
MARL_DEVICE_ASYNC(GetMicSampleRate, (const std::string& deviceId), deviceId)

}  // namespace marl::audio_device
