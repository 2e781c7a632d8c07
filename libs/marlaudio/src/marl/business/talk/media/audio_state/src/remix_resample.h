#pragma once

// Channel remixing and rate conversion of 10 ms blocks through a push
// resampler the caller owns (one per stream: it keeps the filter history).

#include <cstddef>
#include <cstdint>

#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace marl::business::talk::media::audio_state {

// 10 ms of `src` (samples_per_channel × src_channels interleaved at
// src_rate) into `dst`, whose rate and channel count are the target. A
// format the resampler refuses (rate 0, a block that is not 10 ms or beyond
// the frame's capacity) is logged and leaves `dst` muted; a missing
// resampler is logged and leaves `dst` unchanged.
void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t src_channels, int src_rate,
                      webrtc::PushResampler<int16_t>* resampler, AudioFrame* dst);

// The same into a plain buffer holding 10 ms of the target format;
// `written` gets the samples written (0 for a refused format, the buffer then
// silent).
void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t src_channels, int src_rate,
                      webrtc::PushResampler<int16_t>* resampler, int16_t* dst, int dst_rate, size_t dst_channels,
                      size_t dst_samples_per_channel, size_t* written);

}  // namespace marl::business::talk::media::audio_state
