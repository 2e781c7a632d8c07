/*
 * Turns 10 ms blocks of differing rates and channel counts into one playout frame. Mix first picks
 * a sample pointer and a gain per input, running ConvertBlock on inputs whose format differs from
 * the frame's, then sums the sources in 32-bit integers and saturates at the end. SSE2 loops take
 * most samples and a scalar loop takes the rest with the same arithmetic. Work buffers stay in the
 * mixer between calls, so their capacity is reused.
 */
#include "audio_mixer.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zrtc {
namespace {

// `frames` counts samples per channel. More channels become their truncated average, written to
// every output channel: 100 and -301 give -201 / 2 = -100.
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

// Channels are adapted before the rate, so the resampler runs with the output's channel count.
// Stereo 48000 to mono 16000 puts 480 samples in `work` and 160 in `out`, which the caller must
// have sized for outRate / 100 * outChannels.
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
  // The tail that does not fill a group of eight: 441 samples leave one after 55 groups.
  double energy = 0;
  for (; i < n; ++i) energy += static_cast<double>(x[i]) * x[i];
  for (float p : partial) energy += p;
  return energy;
}

namespace {

// A source's sample with its volume: as it is at unity, else the Q15 gain's
// 32-bit product shifted back.
inline int32_t Scaled(int16_t x, int16_t gain) {
  // A negative gain marks unity. Volume 50 is gain 16384, so 1000 becomes 500. The arithmetic
  // shift rounds toward minus infinity, as the vector versions do.
  return gain < 0 ? x : (static_cast<int32_t>(x) * gain) >> 15;
}

#if defined(__SSE2__)
// Eight samples sign-extended to 32 bits, low and high four.
inline __m128i UnityLow(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
// Pairing a sample with itself puts it in the upper half of a 32-bit lane; the arithmetic shift
// then brings it down with its sign.
inline __m128i UnityHigh(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }
// The full 32-bit products from their low and high halves, shifted back.
inline __m128i GainLow(__m128i pl, __m128i ph) { return _mm_srai_epi32(_mm_unpacklo_epi16(pl, ph), 15); }
inline __m128i GainHigh(__m128i pl, __m128i ph) { return _mm_srai_epi32(_mm_unpackhi_epi16(pl, ph), 15); }
#endif

}  // namespace

// `frame.data` must hold samplesPerChannel * channels samples. With no usable input the sums stay
// zero and the frame becomes silence.
void AudioMixer::Mix(std::span<const Input> inputs, int speakerVolume, AudioDataEx& frame) {
  const size_t n = static_cast<size_t>(frame.samplesPerChannel * frame.channels);
  m_sources.clear();
  size_t converted = 0;
  for (const Input& in : inputs) {
    const int16_t* x = in.data;
    if (in.sampleRate != frame.sampleRate || in.channels != frame.channels) {
      // Growing the outer vector moves the inner ones without moving their samples, so pointers
      // already put in m_sources stay valid.
      if (m_converted.size() <= converted) m_converted.emplace_back();
      auto& block = m_converted[converted];
      block.resize(n);
      if (in.resampler == nullptr || !ConvertBlock(*in.resampler, in.data, in.sampleRate, in.channels, frame.sampleRate,
                                                   frame.channels, m_work, block.data())) {
        // An input that cannot be converted is left out of the mix; `converted` has not advanced,
        // so the next one reuses its block.
        continue;
      }
      x = block.data();
      ++converted;
    }
    // Full volume needs the marker because 32768 does not fit in 16 bits. Volume 99 gives 32440
    // and 0 gives 0; clamping negatives to 0 keeps them from being taken for kUnity.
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
  // At another speaker volume the unsaturated sums are kept, so that the volume applies before
  // clipping.
  if (!unitySpeaker) m_sum.resize(n);
  int16_t* out = frame.data;
  size_t i = 0;
#if defined(__SSE2__)
  auto store = [&](size_t at, __m128i lo, __m128i hi) {
    if (unitySpeaker) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packs_epi32(lo, hi));  // saturating
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_sum.data() + at), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_sum.data() + at + 4), hi);
    }
  };
  // Sixteen samples a step (then eight), so that each source's pointer and
  // gain are read once for two vectors.
  for (; i + 16 <= n; i += 16) {
    // The first two accumulators hold samples 0 to 7 of the step, the last two samples 8 to 15.
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (size_t k = 0; k < m_unity; ++k) {
      for (int h = 0; h < 2; ++h) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i + 8 * h));
        acc[2 * h] = _mm_add_epi32(acc[2 * h], UnityLow(x));
        acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], UnityHigh(x));
      }
    }
    for (size_t k = m_unity; k < m_sources.size(); ++k) {
      const __m128i g = _mm_set1_epi16(m_sources[k].gain);
      for (int h = 0; h < 2; ++h) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i + 8 * h));
        // Low and high 16 bits of the signed products, joined by GainLow and GainHigh.
        const __m128i pl = _mm_mullo_epi16(x, g), ph = _mm_mulhi_epi16(x, g);
        acc[2 * h] = _mm_add_epi32(acc[2 * h], GainLow(pl, ph));
        acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], GainHigh(pl, ph));
      }
    }
    store(i, acc[0], acc[1]);
    store(i + 8, acc[2], acc[3]);
  }
  // Runs at most once: 441 samples take 27 steps of sixteen, one of eight and one scalar sample.
  for (; i + 8 <= n; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (size_t k = 0; k < m_unity; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i));
      lo = _mm_add_epi32(lo, UnityLow(x));
      hi = _mm_add_epi32(hi, UnityHigh(x));
    }
    for (size_t k = m_unity; k < m_sources.size(); ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_sources[k].data + i));
      const __m128i g = _mm_set1_epi16(m_sources[k].gain);
      const __m128i pl = _mm_mullo_epi16(x, g), ph = _mm_mulhi_epi16(x, g);
      lo = _mm_add_epi32(lo, GainLow(pl, ph));
      hi = _mm_add_epi32(hi, GainHigh(pl, ph));
    }
    store(i, lo, hi);
  }
#endif
  // Covers the whole block in a build without SSE2.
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
      // A sum of 40000 at volume 50 gives 20000; clipping first would have given 16383.
      out[k] = static_cast<int16_t>(std::clamp<int32_t>(m_sum[k] * speakerVolume / 100, -32768, 32767));
    }
  }
}

}  // namespace zrtc
