#include "audio_mixer.h"

#include <algorithm>

namespace zrtc {
namespace {

void AdaptChannels(const int16_t* in, int inChannels, size_t frames, int outChannels, std::vector<int16_t>& out) {
  out.resize(frames * static_cast<size_t>(outChannels));
  for (size_t i = 0; i < frames; ++i) {
    if (inChannels == outChannels) {
      for (int c = 0; c < outChannels; ++c) out[i * outChannels + c] = in[i * inChannels + c];
    } else if (inChannels == 1) {
      for (int c = 0; c < outChannels; ++c) out[i * outChannels + c] = in[i];
    } else {
      int32_t sum = 0;
      for (int c = 0; c < inChannels; ++c) sum += in[i * inChannels + c];
      const auto avg = static_cast<int16_t>(sum / inChannels);
      for (int c = 0; c < outChannels; ++c) out[i * outChannels + c] = avg;
    }
  }
}

}  // namespace

bool ConvertBlock(webrtc::PushResampler<int16_t>& resampler, const int16_t* in, int inRate, int inChannels, int outRate,
                  int outChannels, std::vector<int16_t>& work, int16_t* out) {
  AdaptChannels(in, inChannels, static_cast<size_t>(inRate / 100), outChannels, work);
  if (resampler.InitializeIfNeeded(inRate, outRate, static_cast<size_t>(outChannels)) != 0) return false;
  return resampler.Resample(work.data(), work.size(), out, static_cast<size_t>(outRate / 100 * outChannels)) >= 0;
}

void AudioMixer::Mix(std::span<const Input> inputs, int speakerVolume, AudioDataEx& frame) {
  const size_t n = static_cast<size_t>(frame.samplesPerChannel * frame.channels);
  m_sum.assign(n, 0);
  m_converted.resize(n);
  int32_t* sum = m_sum.data();
  for (const Input& in : inputs) {
    const int16_t* x = in.data;
    if (in.sampleRate != frame.sampleRate || in.channels != frame.channels) {
      if (in.resampler == nullptr || !ConvertBlock(*in.resampler, in.data, in.sampleRate, in.channels, frame.sampleRate,
                                                   frame.channels, m_work, m_converted.data())) {
        continue;
      }
      x = m_converted.data();
    }
    // Eight partial sums the compiler keeps in vector lanes; float is ample
    // for a level.
    float partial[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      for (size_t j = 0; j < 8; ++j) {
        const float v = x[i + j];
        partial[j] += v * v;
      }
    }
    double energy = 0;
    for (; i < n; ++i) energy += static_cast<double>(x[i]) * x[i];
    for (float p : partial) energy += p;
    if (in.volume >= 100) {
      for (size_t k = 0; k < n; ++k) sum[k] += x[k];
    } else {
      // The volume as a Q15 gain: 16-bit products.
      const int16_t gain = static_cast<int16_t>(std::max(0, in.volume) * 32768 / 100);
      for (size_t k = 0; k < n; ++k) sum[k] += (static_cast<int32_t>(x[k]) * gain) >> 15;
    }
    if (in.energy != nullptr) *in.energy += energy;
    if (in.samples != nullptr) *in.samples += static_cast<int64_t>(n);
  }
  if (speakerVolume == 100) {
    for (size_t i = 0; i < n; ++i) frame.data[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
  } else {
    for (size_t i = 0; i < n; ++i) {
      frame.data[i] = static_cast<int16_t>(std::clamp<int32_t>(sum[i] * speakerVolume / 100, -32768, 32767));
    }
  }
}

}  // namespace zrtc
