/*
 * Abstract operations for listing and choosing microphones and speakers, switching built-in
 * processing, handling stream volumes and reporting talk state by talk id. Callers read state
 * through the getters and push choices through the setters, while changes come back through the
 * signal block that GetSignals returns. DeviceApi runs these operations asynchronously, the
 * exported waiting functions wait on DeviceApi, and Device_IpcClient requests a subset from
 * another application by operation name. A changed name or signature therefore has to be followed
 * through those layers.
 */
#pragma once
// The audio device module's interface. The order of its virtual operations
// is a contract between libraries (slots 0-62, the destructors first); each
// runs on the caller's executor (the device API uses the logic executor).

#include <cstdint>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/audio_device/device_signals.h"
#include "marl/audio_device/device_types.h"
#include "marl/base/module/module.h"

namespace marl::audio_device {

// The trailing numbers are vtable slots: the virtuals inherited from Module take 0 to 5, so the 57
// operations here run from 6 to 62. Binaries built against this header call by position, so
// inserting, removing or reordering a virtual, here or in Module, sends their calls to another
// operation without a link error. A new operation leaves the existing slots alone only when it is
// declared after 62.
class __attribute__((visibility("default"))) Device : public base::module::Module {
 public:
  // Overrides Module's virtual destructor, so it reuses the inherited slots and moves none of the
  // numbers below.
  ~Device() override = default;

  virtual DeviceSignals& GetSignals() = 0;                                           // 6
  // List entries carry friendlyName and deviceId only, so their sampleRate stays 0; pass the
  // deviceId to GetMicSampleRate to learn a microphone's rate.
  virtual std::vector<DeviceInfo> GetMicrophones() = 0;                             // 7
  virtual std::vector<DeviceInfo> GetSpeakers() = 0;                                // 8
  virtual void SetMicrophones(const std::vector<DeviceInfo>& devices) = 0;          // 9
  virtual void SetSpeakers(const std::vector<DeviceInfo>& devices) = 0;             // 10
  virtual std::string GetCurrentUsedMicrophone() = 0;                               // 11
  virtual std::string GetCurrentUsedSpeaker() = 0;                                  // 12
  virtual DeviceInfo GetSystemUsedMic() = 0;                                        // 13
  virtual DeviceInfo GetSystemUsedSpk() = 0;                                        // 14
  virtual void SetCurrentUsedMicrophone(const std::string& deviceId) = 0;           // 15
  virtual void SetCurrentUsedMicrophoneDevice(int device) = 0;                      // 16
  virtual void SetCurrentUsedSpeaker(const std::string& deviceId) = 0;              // 17
  // The lookup crosses over: a speaker id goes in and a microphone comes out, and
  // GetMatchedSpeaker does the reverse. Both ids are plain strings, so passing the wrong kind
  // still compiles.
  virtual DeviceInfo GetMatchedMicrophone(const std::string& speakerId) = 0;        // 18
  virtual DeviceInfo GetMatchedSpeaker(const std::string& microphoneId) = 0;        // 19
  virtual bool IsBuiltInAecAvailable() = 0;                                         // 20
  virtual bool IsBuiltInAgcAvailable() = 0;                                         // 21
  virtual bool IsBuiltInAnsAvailable() = 0;                                         // 22
  virtual void EnableBuiltInAec(bool enable) = 0;                                   // 23
  virtual void EnableBuiltInAgc(bool enable) = 0;                                   // 24
  virtual void EnableBuiltInAns(bool enable) = 0;                                   // 25
  virtual bool GetEnableAec() = 0;                                                  // 26
  virtual bool GetEnableBypass() = 0;                                               // 27
  // Signals treat the selected device and the one actually in use as separate facts: for
  // microphones, member 2 carries the selected id and member 13 the actual one.
  virtual DeviceInfo GetCurrentActualUsedMicrophone() = 0;                          // 28
  virtual DeviceInfo GetCurrentActualUsedSpeaker() = 0;                             // 29
  virtual bool IsActualSpeakerDefault() = 0;                                        // 30
  virtual bool IsAecAvailable() = 0;                                                // 31
  virtual void SetSystemStreamVolume(short stream, short volume) = 0;               // 32
  virtual short GetSystemStreamVolume(short stream) = 0;                            // 33
  virtual short GetSystemStreamMaxVolume(short stream) = 0;                         // 34
  virtual short GetSystemStreamMinVolume(short stream) = 0;                         // 35
  virtual void UpdateBluetoothPermissionStatus(bool granted) = 0;                   // 36
  virtual void UpdateMicrophonePermissionStatus(bool granted) = 0;                  // 37
  virtual void UpdateSystemCallPermissionStatus(bool granted) = 0;                  // 38
  virtual AudioDeviceStatus GetOutputDeviceConnectStatus() = 0;                     // 39
  virtual void RefreshAudioDevice() = 0;                                            // 40
  // A raw number needs a cast to AudioDeviceEvent here, whereas HandleAudioFocusChanged accepts a
  // plain int.
  virtual void HandleAudioDeviceEvent(AudioDeviceEvent event) = 0;                  // 41
  virtual void HandleAudioFocusChanged(int focus) = 0;                              // 42
  virtual void PickOutputDeviceByPriority() = 0;                                    // 43
  virtual void SetOutputDeviceByTalkType(audio::TalkType type) = 0;                 // 44
  virtual void ResetAudioOutputDevice() = 0;                                        // 45
  virtual void CheckPermissionStatus() = 0;                                         // 46
  virtual void SetRing(int talkId, const ContactInfo& contact) = 0;                 // 47
  virtual void SetOutGoingCall(int talkId, const ContactInfo& contact) = 0;         // 48
  virtual void UpdateContact(int talkId, const ContactInfo& contact) = 0;           // 49
  virtual void SetEnterDial(int talkId) = 0;                                        // 50
  virtual void SetRingBack(int talkId) = 0;                                         // 51
  virtual void SetTalking(int talkId, bool talking) = 0;                            // 52
  virtual void SetMuteLight(int talkId, bool mute) = 0;                             // 53
  virtual void SetHold(int talkId, bool hold, const ContactInfo& contact) = 0;      // 54
  virtual bool IsMute() = 0;                                                        // 55
  virtual bool ExportHidLog() = 0;                                                  // 56
  // Keep the returned records if disconnects matter: signal member 31 carries just a usbClientId,
  // which has to be matched against them to recover the model or serial fields.
  virtual std::vector<UsbInfo> GetAllCorvaneUsb() = 0;                              // 57
  virtual void CleanHidLog() = 0;                                                   // 58
  virtual void CleanDevicesOnTalkFinished() = 0;                                    // 59
  virtual bool IsSupportMultiCall() = 0;                                            // 60
  virtual int GetCurrentMicSampleRate() = 0;                                        // 61
  virtual int GetMicSampleRate(const std::string& deviceId) = 0;                    // 62
};

}  // namespace marl::audio_device
