#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtckit/common_audio/resampler/include/push_resampler.h"
#include "zrtc/audio_engine.h"

namespace zrtc {

// Converts one 10 ms block between rates and channel counts (mono goes to
// every channel, more channels are averaged). False when the resampler
// refuses the rates.
bool ConvertBlock(webrtc::PushResampler<int16_t>& resampler, const int16_t* in, int inRate, int inChannels, int outRate,
                  int outChannels, std::vector<int16_t>& work, int16_t* out);

// The playout mix: each receiver's 10 ms block brought to the frame's format,
// its energy measured, its volume applied, summed; the sum saturates after
// the speaker volume. Not thread-safe.
class AudioMixer {
 public:
  struct Input {
    const int16_t* data = nullptr;  // 10 ms, interleaved
    int sampleRate = 48000;
    int channels = 1;
    int volume = 100;  // 0..100
    webrtc::PushResampler<int16_t>* resampler = nullptr;  // the receiver's own
    double* energy = nullptr;  // the converted block's sum of squares is added
    int64_t* samples = nullptr;  // and its sample count
  };

  // Writes 10 ms in `frame`'s format (rate, channels, samplesPerChannel).
  void Mix(std::span<const Input> inputs, int speakerVolume, AudioDataEx& frame);

 private:
  std::vector<int32_t> m_sum;
  std::vector<int16_t> m_work;
  std::vector<int16_t> m_converted;
};

}  // namespace zrtc
