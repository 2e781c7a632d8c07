#pragma once
// The talk codec the engine tests configure: Opus, payload 111, 48000 Hz
// stereo, 20 ms packets at 64 kbit/s.

#include "marl/audio/audio_types.h"

inline marl::audio::AudioCodec OpusTalkCodec() {
  marl::audio::AudioCodec codec;
  codec.name = "opus";
  codec.payload = 111;
  codec.sampleRate = 48000;
  codec.channel = 2;
  codec.packetTime = 20;
  codec.bandWidth = 64000;
  return codec;
}
