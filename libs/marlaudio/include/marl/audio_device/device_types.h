#pragma once
// Records and enumerations of the audio device module, passed between the
// audio library, its device API and its callers.

#include <cstdint>
#include <string>

namespace marl::audio_device {

// One microphone or speaker. The device lists fill friendlyName and deviceId
// only.
struct DeviceInfo {
  std::string friendlyName;
  std::string deviceId;
  std::string id;
  int32_t sampleRate = 0;
};

struct MobileAudioDevice {
  std::string friendlyName;
  std::string deviceId;
};

struct UsbInfo {
  std::string usbClientId;
  std::string clientModel;
  std::string clientVersion;
  std::string mac;
  std::string sn;
};

struct ContactInfo {
  std::string name;
  std::string number;
};

enum AudioDeviceStatus : int32_t {
  AudioDeviceStatusUnknown = 0,
  AudioDeviceStatusNormal = 1,
};

// Device events; the device wrapper raises 0 to 4.
enum AudioDeviceEvent : int32_t {
  AudioDeviceEvent0 = 0,
  AudioDeviceEvent1 = 1,
  AudioDeviceEvent2 = 2,
  AudioDeviceEvent3 = 3,
  AudioDeviceEvent4 = 4,
};

// Why a microphone or speaker was set: 1 a selection pass chose it, 3 a
// caller set it.
enum Reason : int32_t {
  ReasonUnknown = 0,
  ReasonSelected = 1,
  ReasonSystem = 2,
  ReasonUserSet = 3,
};

}  // namespace marl::audio_device
