#include "audio_mixer.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

double BlockEnergy(const int16_t* x, size_t n) {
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
  return energy;
}

namespace {

// A source's sample with its volume: as it is at unity, else the Q15 gain's
// 32-bit product shifted back.
inline int32_t Scaled(int16_t x, int16_t gain) {
  return gain < 0 ? x : (static_cast<int32_t>(x) * gain) >> 15;
}

}  // namespace

void AudioMixer::Mix(std::span<const Input> inputs, int speakerVolume, AudioDataEx& frame) {
  const size_t n = static_cast<size_t>(frame.samplesPerChannel * frame.channels);
  m_sources.clear();
  size_t converted = 0;
  for (const Input& in : inputs) {
    const int16_t* x = in.data;
    if (in.sampleRate != frame.sampleRate || in.channels != frame.channels) {
      if (m_converted.size() <= converted) m_converted.emplace_back();
      auto& block = m_converted[converted];
      block.resize(n);
      if (in.resampler == nullptr || !ConvertBlock(*in.resampler, in.data, in.sampleRate, in.channels, frame.sampleRate,
                                                   frame.channels, m_work, block.data())) {
        continue;
      }
      x = block.data();
      ++converted;
    }
    const int16_t gain = in.volume >= 100 ? kUnity : static_cast<int16_t>(std::max(0, in.volume) * 32768 / 100);
    m_sources.push_back({x, gain});
  }
  // Unity sources first: the sum's loop runs without a branch per source.
  m_unity = static_cast<size_t>(
      std::stable_partition(m_sources.begin(), m_sources.end(), [](const Source& s) { return s.gain < 0; }) -
      m_sources.begin());
  // One pass over the samples, every source summed in registers; integer
  // sums, so the order of the sources does not change a bit of the result.
  const bool unitySpeaker = speakerVolume == 100;
  if (!unitySpeaker) m_sum.resize(n);
  int16_t* out = frame.data;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (size_t k = 0; k < m_unity; ++k) {
      // Sign-extended to 32 bits.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i));
      lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
      hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
    }
    for (size_t k = m_unity; k < m_sources.size(); ++k) {
      // The full 32-bit products from their low and high halves.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i));
      const __m128i g = _mm_set1_epi16(m_sources[k].gain);
      const __m128i pl = _mm_mullo_epi16(x, g), ph = _mm_mulhi_epi16(x, g);
      lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(pl, ph), 15));
      hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(pl, ph), 15));
    }
    if (unitySpeaker) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));  // saturating
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_sum.data() + i), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_sum.data() + i + 4), hi);
    }
  }
#endif
  for (; i < n; ++i) {
    int32_t sum = 0;
    for (const Source& s : m_sources) sum += Scaled(s.data[i], s.gain);
    if (unitySpeaker) {
      out[i] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
    } else {
      m_sum[i] = sum;
    }
  }
  if (!unitySpeaker) {
    for (size_t k = 0; k < n; ++k) {
      out[k] = static_cast<int16_t>(std::clamp<int32_t>(m_sum[k] * speakerVolume / 100, -32768, 32767));
    }
  }
}

}  // namespace zrtc
