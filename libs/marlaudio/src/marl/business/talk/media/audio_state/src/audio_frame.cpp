#include "marl/business/talk/media/audio_state/src/audio_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace marl {

namespace {

const int16_t* ZeroBuffer() {
  // Never freed: frames may be read during static destruction.
  static const int16_t* zeros = new int16_t[AudioFrame::kMaxDataSizeSamples]();
  return zeros;
}

int16_t Saturate(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

}  // namespace

AudioFrame::AudioFrame() { std::memset(data_, 0, sizeof(data_)); }

void AudioFrame::UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel, int sample_rate_hz,
                             SpeechType speech_type, VADActivity vad_activity, size_t num_channels) {
  timestamp_ = timestamp;
  samples_per_channel_ = samples_per_channel;
  sample_rate_hz_ = sample_rate_hz;
  speech_type_ = speech_type;
  vad_activity_ = vad_activity;
  num_channels_ = num_channels;
  const bool fits = num_channels != 0 && samples_per_channel <= kMaxDataSizeSamples / num_channels;
  if (data != nullptr && fits) {
    std::memcpy(data_, data, sizeof(int16_t) * samples_per_channel * num_channels);
    muted_ = false;
  } else {
    muted_ = true;
  }
}

void AudioFrame::CopyFrom(const AudioFrame& src) {
  if (this == &src) return;
  timestamp_ = src.timestamp_;
  elapsed_time_ms_ = src.elapsed_time_ms_;
  ntp_time_ms_ = src.ntp_time_ms_;
  samples_per_channel_ = src.samples_per_channel_;
  sample_rate_hz_ = src.sample_rate_hz_;
  num_channels_ = src.num_channels_;
  speech_type_ = src.speech_type_;
  vad_activity_ = src.vad_activity_;
  muted_ = src.muted_;
  if (!src.muted_) std::memcpy(data_, src.data_, sizeof(int16_t) * std::min(src.samples(), kMaxDataSizeSamples));
}

const int16_t* AudioFrame::data() const { return muted_ ? ZeroBuffer() : data_; }

int16_t* AudioFrame::mutable_data() {
  if (muted_) {
    std::memset(data_, 0, sizeof(data_));
    muted_ = false;
  }
  return data_;
}

void AddFrameInto(const AudioFrame& frame_to_add, AudioFrame* result_frame) {
  bool no_previous_data = result_frame->muted();
  if (result_frame->samples_per_channel_ != frame_to_add.samples_per_channel_) {
    result_frame->samples_per_channel_ = frame_to_add.samples_per_channel_;
    no_previous_data = true;
  }

  if (result_frame->vad_activity_ == AudioFrame::kVadActive) {
  } else if (frame_to_add.vad_activity_ == AudioFrame::kVadActive) {
    result_frame->vad_activity_ = AudioFrame::kVadActive;
  } else if (result_frame->vad_activity_ == AudioFrame::kVadUnknown ||
             frame_to_add.vad_activity_ == AudioFrame::kVadUnknown) {
    result_frame->vad_activity_ = AudioFrame::kVadUnknown;
  }
  if (result_frame->speech_type_ != frame_to_add.speech_type_) result_frame->speech_type_ = AudioFrame::kUndefined;

  if (frame_to_add.muted()) return;
  int16_t* out = result_frame->mutable_data();
  const int16_t* in = frame_to_add.data();
  const size_t count = std::min(frame_to_add.samples(), AudioFrame::kMaxDataSizeSamples);
  if (no_previous_data) {
    std::memcpy(out, in, sizeof(int16_t) * count);
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = Saturate(int32_t{out[i]} + int32_t{in[i]});
  }
}

void UpmixMonoFrame(AudioFrame* frame, size_t channels) {
  if (frame->num_channels_ != 1 || channels == 0 ||
      frame->samples_per_channel_ > AudioFrame::kMaxDataSizeSamples / channels) {
    return;
  }
  if (!frame->muted()) UpmixMonoInPlace(frame->mutable_data(), frame->samples_per_channel_, channels);
  frame->num_channels_ = channels;
}

void DownmixChannels(const int16_t* src, size_t src_channels, size_t samples_per_channel, size_t dst_channels,
                     int16_t* dst) {
  if (src_channels >= 2 && dst_channels == 1) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      int32_t sum = 0;
      for (size_t c = 0; c < src_channels; ++c) sum += src[i * src_channels + c];
      dst[i] = static_cast<int16_t>(sum / static_cast<int32_t>(src_channels));
    }
  } else if (src_channels == 4 && dst_channels == 2) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      const int16_t* in = src + i * 4;
      dst[i * 2] = static_cast<int16_t>((int32_t{in[0]} + in[1]) >> 1);
      dst[i * 2 + 1] = static_cast<int16_t>((int32_t{in[2]} + in[3]) >> 1);
    }
  }
}

void UpmixMonoInPlace(int16_t* buffer, size_t samples_per_channel, size_t channels) {
  for (size_t i = samples_per_channel; i-- > 0;) {
    const int16_t value = buffer[i];
    for (size_t c = 0; c < channels; ++c) buffer[i * channels + c] = value;
  }
}

}  // namespace marl
