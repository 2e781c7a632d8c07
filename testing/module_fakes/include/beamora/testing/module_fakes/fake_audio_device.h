/*
 * Stands in for the audio device module in tests. Apart from GetSignals, each override passes its
 * own name and its arguments, in order, to the inherited Handle and gives back what Handle
 * returns. No audio work is done and the class holds no device state of its own, so no setter here
 * stores anything for a getter to read. Events go the other way: the code under test reaches the
 * signal block through GetSignals, and the test raises signals on that same public member.
 */
#pragma once

// The audio device module on the scripted module base (slots 6-62, its
// signal block raised by the test). Header only.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/audio_device/device.h"

namespace beamora::testing {

class FakeDevice : public marl::client_api::test::ScriptedModule<marl::audio_device::Device> {
 public:
  // Does not go through Handle, so fetching the signal block is not handled as a scripted call.
  // The reference points into this object, so the fake must outlive whoever keeps it.
  marl::audio_device::DeviceSignals& GetSignals() override { return signals; }
  marl::audio_device::DeviceSignals signals;

  // Slots 7 to 62, in the interface's order.
  std::vector<marl::audio_device::DeviceInfo> GetMicrophones() override { return Handle<std::vector<marl::audio_device::DeviceInfo>>("GetMicrophones"); }
  std::vector<marl::audio_device::DeviceInfo> GetSpeakers() override { return Handle<std::vector<marl::audio_device::DeviceInfo>>("GetSpeakers"); }
  // The list goes to Handle and nowhere else in this class: GetMicrophones does not read it back,
  // so a test that needs both to agree has to script the getter as well.
  void SetMicrophones(const std::vector<marl::audio_device::DeviceInfo>& a0) override { Handle<void>("SetMicrophones", a0); }
  void SetSpeakers(const std::vector<marl::audio_device::DeviceInfo>& a0) override { Handle<void>("SetSpeakers", a0); }
  std::string GetCurrentUsedMicrophone() override { return Handle<std::string>("GetCurrentUsedMicrophone"); }
  std::string GetCurrentUsedSpeaker() override { return Handle<std::string>("GetCurrentUsedSpeaker"); }
  marl::audio_device::DeviceInfo GetSystemUsedMic() override { return Handle<marl::audio_device::DeviceInfo>("GetSystemUsedMic"); }
  marl::audio_device::DeviceInfo GetSystemUsedSpk() override { return Handle<marl::audio_device::DeviceInfo>("GetSystemUsedSpk"); }
  // Choosing by string and choosing by int (the next method) go to Handle under different names,
  // so a test must look for the one its code path really calls.
  void SetCurrentUsedMicrophone(const std::string& a0) override { Handle<void>("SetCurrentUsedMicrophone", a0); }
  void SetCurrentUsedMicrophoneDevice(int a0) override { Handle<void>("SetCurrentUsedMicrophoneDevice", a0); }
  void SetCurrentUsedSpeaker(const std::string& a0) override { Handle<void>("SetCurrentUsedSpeaker", a0); }
  // No matching is done here. The string is handed on as the argument, and the device returned is
  // whatever Handle yields, even if its fields have nothing to do with that string.
  marl::audio_device::DeviceInfo GetMatchedMicrophone(const std::string& a0) override { return Handle<marl::audio_device::DeviceInfo>("GetMatchedMicrophone", a0); }
  marl::audio_device::DeviceInfo GetMatchedSpeaker(const std::string& a0) override { return Handle<marl::audio_device::DeviceInfo>("GetMatchedSpeaker", a0); }
  bool IsBuiltInAecAvailable() override { return Handle<bool>("IsBuiltInAecAvailable"); }
  bool IsBuiltInAgcAvailable() override { return Handle<bool>("IsBuiltInAgcAvailable"); }
  bool IsBuiltInAnsAvailable() override { return Handle<bool>("IsBuiltInAnsAvailable"); }
  // The three enable calls do not feed GetEnableAec or the availability getters, which each ask
  // Handle under their own names.
  void EnableBuiltInAec(bool a0) override { Handle<void>("EnableBuiltInAec", a0); }
  void EnableBuiltInAgc(bool a0) override { Handle<void>("EnableBuiltInAgc", a0); }
  void EnableBuiltInAns(bool a0) override { Handle<void>("EnableBuiltInAns", a0); }
  bool GetEnableAec() override { return Handle<bool>("GetEnableAec"); }
  bool GetEnableBypass() override { return Handle<bool>("GetEnableBypass"); }
  marl::audio_device::DeviceInfo GetCurrentActualUsedMicrophone() override { return Handle<marl::audio_device::DeviceInfo>("GetCurrentActualUsedMicrophone"); }
  marl::audio_device::DeviceInfo GetCurrentActualUsedSpeaker() override { return Handle<marl::audio_device::DeviceInfo>("GetCurrentActualUsedSpeaker"); }
  bool IsActualSpeakerDefault() override { return Handle<bool>("IsActualSpeakerDefault"); }
  bool IsAecAvailable() override { return Handle<bool>("IsAecAvailable"); }
  // Both shorts are passed on as given, with no clamping against the minimum and maximum getters
  // below, so an out-of-range volume reaches Handle unchanged.
  void SetSystemStreamVolume(short a0, short a1) override { Handle<void>("SetSystemStreamVolume", a0, a1); }
  short GetSystemStreamVolume(short a0) override { return Handle<short>("GetSystemStreamVolume", a0); }
  short GetSystemStreamMaxVolume(short a0) override { return Handle<short>("GetSystemStreamMaxVolume", a0); }
  short GetSystemStreamMinVolume(short a0) override { return Handle<short>("GetSystemStreamMinVolume", a0); }
  void UpdateBluetoothPermissionStatus(bool a0) override { Handle<void>("UpdateBluetoothPermissionStatus", a0); }
  void UpdateMicrophonePermissionStatus(bool a0) override { Handle<void>("UpdateMicrophonePermissionStatus", a0); }
  void UpdateSystemCallPermissionStatus(bool a0) override { Handle<void>("UpdateSystemCallPermissionStatus", a0); }
  marl::audio_device::AudioDeviceStatus GetOutputDeviceConnectStatus() override { return Handle<marl::audio_device::AudioDeviceStatus>("GetOutputDeviceConnectStatus"); }
  void RefreshAudioDevice() override { Handle<void>("RefreshAudioDevice"); }
  // Raises no signal and leaves GetOutputDeviceConnectStatus alone. A test that expects a reaction
  // to the event raises it on `signals` itself.
  void HandleAudioDeviceEvent(marl::audio_device::AudioDeviceEvent a0) override { Handle<void>("HandleAudioDeviceEvent", a0); }
  void HandleAudioFocusChanged(int a0) override { Handle<void>("HandleAudioFocusChanged", a0); }
  void PickOutputDeviceByPriority() override { Handle<void>("PickOutputDeviceByPriority"); }
  void SetOutputDeviceByTalkType(marl::audio::TalkType a0) override { Handle<void>("SetOutputDeviceByTalkType", a0); }
  void ResetAudioOutputDevice() override { Handle<void>("ResetAudioOutputDevice"); }
  void CheckPermissionStatus() override { Handle<void>("CheckPermissionStatus"); }
  // From here to SetHold the call-state methods keep no state machine: SetTalking without an
  // earlier SetRing is passed on like any other call, so checking the order is up to the test.
  void SetRing(int a0, const marl::audio_device::ContactInfo& a1) override { Handle<void>("SetRing", a0, a1); }
  void SetOutGoingCall(int a0, const marl::audio_device::ContactInfo& a1) override { Handle<void>("SetOutGoingCall", a0, a1); }
  void UpdateContact(int a0, const marl::audio_device::ContactInfo& a1) override { Handle<void>("UpdateContact", a0, a1); }
  void SetEnterDial(int a0) override { Handle<void>("SetEnterDial", a0); }
  void SetRingBack(int a0) override { Handle<void>("SetRingBack", a0); }
  void SetTalking(int a0, bool a1) override { Handle<void>("SetTalking", a0, a1); }
  // Independent of IsMute, which asks Handle under its own name rather than reading the flag given
  // here.
  void SetMuteLight(int a0, bool a1) override { Handle<void>("SetMuteLight", a0, a1); }
  void SetHold(int a0, bool a1, const marl::audio_device::ContactInfo& a2) override { Handle<void>("SetHold", a0, a1, a2); }
  bool IsMute() override { return Handle<bool>("IsMute"); }
  bool ExportHidLog() override { return Handle<bool>("ExportHidLog"); }
  std::vector<marl::audio_device::UsbInfo> GetAllCorvaneUsb() override { return Handle<std::vector<marl::audio_device::UsbInfo>>("GetAllCorvaneUsb"); }
  void CleanHidLog() override { Handle<void>("CleanHidLog"); }
  void CleanDevicesOnTalkFinished() override { Handle<void>("CleanDevicesOnTalkFinished"); }
  bool IsSupportMultiCall() override { return Handle<bool>("IsSupportMultiCall"); }
  int GetCurrentMicSampleRate() override { return Handle<int>("GetCurrentMicSampleRate"); }
  // Has its own name apart from GetCurrentMicSampleRate, so a rate scripted for one name is not
  // shared with the other by this class.
  int GetMicSampleRate(const std::string& a0) override { return Handle<int>("GetMicSampleRate", a0); }
};

}  // namespace beamora::testing
