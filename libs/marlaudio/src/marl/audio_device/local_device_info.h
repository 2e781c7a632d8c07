#pragma once
// The audio device module's record of one microphone or speaker.

#include <string>

namespace marl::business::talk::media::audio_device {

struct LocalDeviceInfo {
  std::string uid;               // the system's persistent device UID (the server's name)
  std::string deviceId;          // the wrapper's id (stable id in decimal) or a pseudo id
  std::string name;              // display name
  std::string serialNumber;      // USB serial, microphones only
  std::string relatedDeviceUID;  // the other half of the same hardware
  int type = 0;                  // AudioDeviceType
};

}  // namespace marl::business::talk::media::audio_device
