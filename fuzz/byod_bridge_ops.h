#pragma once
// The steps of the audio bridge harness (byod_audio_bridge_fuzzer.cpp), as
// the seed maker writes them: an operation byte (taken modulo kOps) and its
// arguments: 4-byte values little-endian, 2-byte lengths big-endian.
#include <cstdint>

#include "marl/byod/driver/audio_driver_bridge.h"

namespace beamora::fuzz::byod_bridge {

using namespace marl::byod;

enum Op : uint8_t {
  kControl,     // kind index byte, 4 value bytes
  kPlayback,    // u16 length, bytes
  kIgnored,     // kind index byte, u16 length, bytes
  kSplit,       // split byte, then one control message in two pieces
  kHostile,     // 4 length bytes (below 16 or above 1 MiB)
  kStepUp,      // 4 step bytes
  kStepDown,    // 4 step bytes
  kMute,        // the module toggles the speaker mute
  kByod,        // byte: the BYOD state
  kOps,
};

inline constexpr uint32_t kControls[] = {kBToEStartCallNotification, kBToEEndCallNotification, kBToEMac2DevMuteSPK,
                                  kBToEMac2DevMuteMic, kBToEMac2DevSPKVolume, kBToEMac2DevMIcVolume};
inline constexpr uint32_t kIgnoredKinds[] = {kBToECaptureData, 3, kBToEDev2MacMuteSPK, kBToEDev2MacMuteMic,
                                      kBToEDev2MacSPKVolume, 13, kBToEAudioDataSwitch, 99};

}  // namespace beamora::fuzz::byod_bridge
