/*
 * Converts interleaved audio between sample rates in blocks of 10 ms, using the Speex resampler.
 * InitializeIfNeeded has to succeed before Resample is used. It keeps the current state while the
 * format is unchanged, so the filter's history carries over from block to block.
 */
#include "rtckit/common_audio/resampler/include/push_resampler.h"

#include <speex/speex_resampler.h>

#include <cstdint>
#include <cstring>

namespace webrtc {
namespace {

constexpr int kQuality = 5;

// A multiple of 100 makes 10 ms a whole number of frames: 44100 Hz gives 441, while 22050 Hz would
// give 220.5 and is refused.
bool Supported(int hz) { return hz >= 8000 && hz <= 96000 && hz % 100 == 0; }

}  // namespace

template <typename T>
struct PushResampler<T>::State {
  // Null when both rates are equal; Resample then just copies the block.
  SpeexResamplerState* speex = nullptr;
  ~State() {
    if (speex != nullptr) speex_resampler_destroy(speex);
  }
};

template <typename T>
PushResampler<T>::PushResampler() = default;

template <typename T>
PushResampler<T>::~PushResampler() = default;

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels) {
  if (!Supported(src_sample_rate_hz) || !Supported(dst_sample_rate_hz) || num_channels < 1 || num_channels > 8) {
    return -1;
  }
  if (src_sample_rate_hz == m_srcHz && dst_sample_rate_hz == m_dstHz && num_channels == m_channels) return 0;
  auto state = std::make_unique<State>();
  if (src_sample_rate_hz != dst_sample_rate_hz) {
    int error = 0;
    state->speex = speex_resampler_init(static_cast<spx_uint32_t>(num_channels), static_cast<spx_uint32_t>(src_sample_rate_hz),
                                        static_cast<spx_uint32_t>(dst_sample_rate_hz), kQuality, &error);
    if (state->speex == nullptr || error != RESAMPLER_ERR_SUCCESS) return -1;
  }
  // Replaced only once the new state is complete, so a failed change leaves the former format
  // working.
  m_state = std::move(state);
  m_srcHz = src_sample_rate_hz;
  m_dstHz = dst_sample_rate_hz;
  m_channels = num_channels;
  return 0;
}

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  if (m_state == nullptr || src == nullptr || dst == nullptr) return -1;
  const size_t srcFrames = static_cast<size_t>(m_srcHz / 100);
  const size_t dstFrames = static_cast<size_t>(m_dstHz / 100);
  // Lengths count samples across all channels. Stereo from 48000 to 44100 Hz takes exactly 960 and
  // needs room for 882.
  if (src_length != srcFrames * m_channels || dst_capacity < dstFrames * m_channels) return -1;
  if (m_state->speex == nullptr) {
    std::memcpy(dst, src, src_length * sizeof(T));
    return static_cast<int>(src_length);
  }
  spx_uint32_t inFrames = static_cast<spx_uint32_t>(srcFrames);
  spx_uint32_t outFrames = static_cast<spx_uint32_t>(dstFrames);
  // Speex counts frames per channel and overwrites both counts with what it really consumed and
  // produced.
  if (speex_resampler_process_interleaved_int(m_state->speex, src, &inFrames, dst, &outFrames) != RESAMPLER_ERR_SUCCESS) {
    return -1;
  }
  // The ratio of two 10 ms blocks is exact, so the filter consumes and
  // produces whole blocks; pad defensively should it ever fall one short.
  for (size_t i = outFrames * m_channels; i < dstFrames * m_channels; ++i) dst[i] = i >= m_channels ? dst[i - m_channels] : 0;
  return static_cast<int>(dstFrames * m_channels);
}

// The member definitions live in this source, so the sample type in use has to be instantiated
// here.
template class PushResampler<int16_t>;

}  // namespace webrtc
