#pragma once

#include <cstddef>
#include <memory>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// Resamples interleaved 10 ms blocks: exactly 10 ms in gives exactly 10 ms
// out. Rates 8000-96000 Hz divisible by 100, 1-8 channels; equal rates copy.
// The filter (quality 5) keeps its history between blocks, so a stream is
// resampled without seams. Not thread-safe.
template <typename T>
class RTCKIT_EXPORT PushResampler {
 public:
  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // Sets the conversion up unless it is already this one (the history is kept
  // then). 0 when ready, -1 for an unsupported format (the old one is kept).
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);

  // `src_length` must be the 10 ms of the source format (rate / 100 samples per
  // channel, interleaved) and `dst_capacity` hold the 10 ms of the target.
  // Answers the samples written, -1 (nothing written) otherwise.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

 private:
  struct State;
  std::unique_ptr<State> m_state;
  int m_srcHz = 0;
  int m_dstHz = 0;
  size_t m_channels = 0;
};

}  // namespace webrtc
