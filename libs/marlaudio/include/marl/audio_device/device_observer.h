#pragma once
// The observer of the audio device module's signal block: its first twelve
// members, each delivered asynchronously on the framework's callback executor
// under "DeviceObserver.<member>". An observer is held weakly; remove it while
// still owning it (one destroyed without removal keeps its connections, and
// each later event only logs its expiry).

#include <memory>
#include <string>
#include <vector>

#include "marl/audio_device/device_signals.h"
#include "marl/audio_device/device_types.h"

namespace marl::audio_device {

class DeviceObserver {
 public:
  virtual void onMicrophonesChanged(const std::vector<DeviceInfo>& /*devices*/) {}
  virtual void onSpeakersChanged(const std::vector<DeviceInfo>& /*devices*/) {}
  virtual void onCurrentUsedMicrophoneChanged(const std::string& /*deviceId*/) {}
  virtual void onMicrophoneSet(const std::string& /*deviceId*/, Reason /*reason*/) {}
  virtual void onCurrentUsedSpeakerChanged(const std::string& /*deviceId*/) {}
  virtual void onSpeakerSet(const std::string& /*deviceId*/, Reason /*reason*/) {}
  virtual void onSelectSpeakerChanged(const std::string& /*deviceId*/) {}
  virtual void onSelectMicrophoneChanged(const std::string& /*deviceId*/) {}
  virtual void onOutputDeviceListChanged(const std::vector<MobileAudioDevice>& /*devices*/) {}
  virtual void onOutputDeviceChanged(MobileAudioDevice /*device*/) {}
  virtual void onOutputDeviceStatusChanged(AudioDeviceStatus /*status*/) {}
  virtual void onBluetoothDeviceConnectFailed() {}

 protected:
  ~DeviceObserver() = default;
};

// Connects members 0-11 of the block to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.audio_device"); an expired observer
// connects nothing.
__attribute__((visibility("default"))) void DeviceSignalsRegister_AddObserver(DeviceSignals& signals, const std::weak_ptr<DeviceObserver>& observer);
// Ends every connection of a live observer ("removeObserver, observer=[..]").
__attribute__((visibility("default"))) void DeviceSignalsRegister_RemoveObserver(const std::weak_ptr<DeviceObserver>& observer);

}  // namespace marl::audio_device
