#pragma once
// Values the device wrapper passes on unchanged from the audio device module.

#include <cstdint>

namespace marl::business::webrtcdevice {

// 3: no call in progress; 0 to 2: a call of the platform is in progress.
enum SystemCallStatus : int32_t {
  SystemCallStatusNoCall = 3,
};

enum SystemEvent : int32_t {
  SystemEventNone = 0,
};

enum AudioStreamType : uint32_t {
  AudioStreamTypeDefault = 0,
};

}  // namespace marl::business::webrtcdevice
