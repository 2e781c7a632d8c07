/*
 * Carries each device operation from the calling thread to the logic executor and brings its
 * outcome back through a callback. Operations without a result take a ResultCallback, those that
 * return something take a ValueCallback of that type. Observers go another way: AddObserver
 * connects them to the module's signals, which then deliver changes without a request. GetSignals
 * is the one interface operation with no method of its own here, since AddObserver stands in front
 * of it.
 */
#pragma once

// The asynchronous client of the audio device module
// (marl::audio_device::Device), one static method per module operation, in
// the interface's order, as AudioApi: the task runs on the framework's logic
// executor and calls the operation of the same name; the answer (900200 and
// the value, or the failure's code and text with a value-initialised value;
// 900599 for a dropped task) comes once, on the callback executor for
// SetSystemStreamVolume and the three Update...PermissionStatus methods, on
// the logic executor for every other. Monitor and task name
// "audio_device<Method>" under "marl.audio_device", 10 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/audio_device/device_observer.h"
#include "marl/audio_device/device_types.h"

namespace marl::audio_device {

using ResultCallback = std::function<void(int code, const std::string& message)>;
// Check the code before using the value, because a failure delivers a value-initialised T that can
// look like a real answer. A dropped IsMute task, for instance, arrives as 900599 with false, the
// same value as a successful "not muted", which arrives as 900200 with false.
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

// Every method is noexcept, so failures of an operation have to travel as a code and text in the
// callback; an exception that escaped a method would end the process through std::terminate.
class __attribute__((visibility("default"))) DeviceApi {
 public:
  DeviceApi() = delete;

  // On the caller's thread: the module's signal block connected to the
  // observer; a missing module connects nothing and is reported through the
  // framework's exception handler.
  static void AddObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;
  // Call this while a shared_ptr still owns the observer. Inside the observer's own destructor the
  // weak_ptr has already expired, so removal there comes too late to end its connections.
  static void RemoveObserver(const std::weak_ptr<DeviceObserver>& observer) noexcept;

  // The answer runs on the logic executor, where the waiting functions of the same names refuse
  // with 900400. Chain further requests from a callback through DeviceApi instead. An empty list
  // is a real answer only with 900200.
  static void GetMicrophones(const ValueCallback<std::vector<DeviceInfo>>& callback) noexcept;
  static void GetSpeakers(const ValueCallback<std::vector<DeviceInfo>>& callback) noexcept;
  static void SetMicrophones(const std::vector<DeviceInfo>& devices, const ResultCallback& callback) noexcept;
  static void SetSpeakers(const std::vector<DeviceInfo>& devices, const ResultCallback& callback) noexcept;
  static void GetCurrentUsedMicrophone(const ValueCallback<std::string>& callback) noexcept;
  static void GetCurrentUsedSpeaker(const ValueCallback<std::string>& callback) noexcept;
  static void GetSystemUsedMic(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void GetSystemUsedSpk(const ValueCallback<DeviceInfo>& callback) noexcept;
  // Observers can tell this choice from an automatic one by the Reason in onMicrophoneSet: 3 when
  // a caller set the device, 1 when a device refresh chose it.
  static void SetCurrentUsedMicrophone(const std::string& deviceId, const ResultCallback& callback) noexcept;
  static void SetCurrentUsedMicrophoneDevice(int device, const ResultCallback& callback) noexcept;
  static void SetCurrentUsedSpeaker(const std::string& deviceId, const ResultCallback& callback) noexcept;
  static void GetMatchedMicrophone(const std::string& speakerId, const ValueCallback<DeviceInfo>& callback) noexcept;
  static void GetMatchedSpeaker(const std::string& microphoneId, const ValueCallback<DeviceInfo>& callback) noexcept;
  static void IsBuiltInAecAvailable(const ValueCallback<bool>& callback) noexcept;
  static void IsBuiltInAgcAvailable(const ValueCallback<bool>& callback) noexcept;
  static void IsBuiltInAnsAvailable(const ValueCallback<bool>& callback) noexcept;
  // The operation returns nothing, so 900200 says that it ran without a failure, not that the
  // processing is now active.
  static void EnableBuiltInAec(bool enable, const ResultCallback& callback) noexcept;
  static void EnableBuiltInAgc(bool enable, const ResultCallback& callback) noexcept;
  static void EnableBuiltInAns(bool enable, const ResultCallback& callback) noexcept;
  static void GetEnableAec(const ValueCallback<bool>& callback) noexcept;
  static void GetEnableBypass(const ValueCallback<bool>& callback) noexcept;
  static void GetCurrentActualUsedMicrophone(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void GetCurrentActualUsedSpeaker(const ValueCallback<DeviceInfo>& callback) noexcept;
  static void IsActualSpeakerDefault(const ValueCallback<bool>& callback) noexcept;
  static void IsAecAvailable(const ValueCallback<bool>& callback) noexcept;
  // Answers on a different executor from the three volume getters below, so state shared between
  // their callbacks needs its own synchronisation. Arguments are short, and a wider integer passed
  // here is narrowed silently.
  static void SetSystemStreamVolume(short stream, short volume, const ResultCallback& callback) noexcept;
  // A failure delivers 0, which may also be a genuine level, so the code has to decide.
  static void GetSystemStreamVolume(short stream, const ValueCallback<short>& callback) noexcept;
  static void GetSystemStreamMaxVolume(short stream, const ValueCallback<short>& callback) noexcept;
  static void GetSystemStreamMinVolume(short stream, const ValueCallback<short>& callback) noexcept;
  static void UpdateBluetoothPermissionStatus(bool granted, const ResultCallback& callback) noexcept;
  static void UpdateMicrophonePermissionStatus(bool granted, const ResultCallback& callback) noexcept;
  static void UpdateSystemCallPermissionStatus(bool granted, const ResultCallback& callback) noexcept;
  // A failure delivers AudioDeviceStatusUnknown, the enumerator with value 0.
  static void GetOutputDeviceConnectStatus(const ValueCallback<AudioDeviceStatus>& callback) noexcept;
  static void RefreshAudioDevice(const ResultCallback& callback) noexcept;
  static void HandleAudioDeviceEvent(AudioDeviceEvent event, const ResultCallback& callback) noexcept;
  static void HandleAudioFocusChanged(int focus, const ResultCallback& callback) noexcept;
  static void PickOutputDeviceByPriority(const ResultCallback& callback) noexcept;
  static void SetOutputDeviceByTalkType(audio::TalkType type, const ResultCallback& callback) noexcept;
  static void ResetAudioOutputDevice(const ResultCallback& callback) noexcept;
  static void CheckPermissionStatus(const ResultCallback& callback) noexcept;
  static void SetRing(int talkId, const ContactInfo& contact, const ResultCallback& callback) noexcept;
  static void SetOutGoingCall(int talkId, const ContactInfo& contact, const ResultCallback& callback) noexcept;
  static void UpdateContact(int talkId, const ContactInfo& contact, const ResultCallback& callback) noexcept;
  static void SetEnterDial(int talkId, const ResultCallback& callback) noexcept;
  static void SetRingBack(int talkId, const ResultCallback& callback) noexcept;
  static void SetTalking(int talkId, bool talking, const ResultCallback& callback) noexcept;
  static void SetMuteLight(int talkId, bool mute, const ResultCallback& callback) noexcept;
  static void SetHold(int talkId, bool hold, const ContactInfo& contact, const ResultCallback& callback) noexcept;
  static void IsMute(const ValueCallback<bool>& callback) noexcept;
  // Two outcomes arrive together: 900200 with false means the operation ran and itself returned
  // false, while any other code means there is no answer from it.
  static void ExportHidLog(const ValueCallback<bool>& callback) noexcept;
  static void GetAllCorvaneUsb(const ValueCallback<std::vector<UsbInfo>>& callback) noexcept;
  static void CleanHidLog(const ResultCallback& callback) noexcept;
  static void CleanDevicesOnTalkFinished(const ResultCallback& callback) noexcept;
  static void IsSupportMultiCall(const ValueCallback<bool>& callback) noexcept;
  static void GetCurrentMicSampleRate(const ValueCallback<int>& callback) noexcept;
  // A rate of 0 accompanies every failure, so do not configure audio from the value before
  // checking the code.
  static void GetMicSampleRate(const std::string& deviceId, const ValueCallback<int>& callback) noexcept;
};

}  // namespace marl::audio_device
