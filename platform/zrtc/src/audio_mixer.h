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

// Sum of squares of a block, the level measure of a receiver's 10 ms.
double BlockEnergy(const int16_t* x, size_t n);

// The playout mix: each receiver's 10 ms block brought to the frame's format,
// its volume applied, summed; the sum saturates after the speaker volume.
// Levels are measured where the blocks are received, not here. Not
// thread-safe.
class AudioMixer {
 public:
  struct Input {
    const int16_t* data = nullptr;  // 10 ms, interleaved
    int sampleRate = 48000;
    int channels = 1;
    int volume = 100;  // 0..100
    webrtc::PushResampler<int16_t>* resampler = nullptr;  // the receiver's own
  };

  // Writes 10 ms in `frame`'s format (rate, channels, samplesPerChannel).
  void Mix(std::span<const Input> inputs, int speakerVolume, AudioDataEx& frame);

 private:
  struct Source {
    const int16_t* data;
    int16_t gain;  // Q15, or kUnity
  };
  static constexpr int16_t kUnity = -1;

  std::vector<Source> m_sources;
  size_t m_unity = 0;  // the sources at unity gain lead m_sources
  std::vector<int32_t> m_sum;
  std::vector<int16_t> m_work;
  std::vector<std::vector<int16_t>> m_converted;  // one block per converted input
};

}  // namespace zrtc
