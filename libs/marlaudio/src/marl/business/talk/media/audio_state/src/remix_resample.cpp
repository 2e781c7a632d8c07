#include "marl/business/talk/media/audio_state/src/remix_resample.h"

#include <algorithm>
#include <cstring>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_state {

namespace {

constexpr size_t kMax = AudioFrame::kMaxDataSizeSamples;

std::shared_ptr<marl::base::log::Logger> Log() {
  return marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_state");
}

void LogRefused(int src_rate, int dst_rate, size_t channels) {
  Log()->Error("InitializeIfNeeded failed: sample_rate_hz = {}, dst_frame->sample_rate_hz_ = {}, "
               "audio_ptr_num_channels = {}",
               src_rate, dst_rate, channels);
}

bool Fits(size_t samples_per_channel, size_t channels) {
  return channels != 0 && samples_per_channel <= kMax / channels;
}

// Downmixes into `scratch` when the target has fewer channels; answers the
// samples to resample and their channel count.
const int16_t* Remix(const int16_t* src, size_t samples_per_channel, size_t src_channels, size_t dst_channels,
                     int16_t* scratch, size_t* channels) {
  *channels = src_channels;
  if (dst_channels >= src_channels) return src;
  DownmixChannels(src, src_channels, samples_per_channel, dst_channels, scratch);
  *channels = dst_channels;
  return scratch;
}

}  // namespace

void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t src_channels, int src_rate,
                      webrtc::PushResampler<int16_t>* resampler, AudioFrame* dst) {
  const size_t dst_channels = dst->num_channels_;
  if (!Fits(samples_per_channel, src_channels) || dst_channels == 0) {
    LogRefused(src_rate, dst->sample_rate_hz_, src_channels);
    dst->Mute();
    return;
  }
  int16_t scratch[kMax] = {};
  size_t channels = 0;
  const int16_t* audio = Remix(src, samples_per_channel, src_channels, dst_channels, scratch, &channels);
  if (resampler == nullptr) {
    Log()->Error("resampler1 is nullptr");
    return;
  }
  if (resampler->InitializeIfNeeded(src_rate, dst->sample_rate_hz_, channels) != 0) {
    LogRefused(src_rate, dst->sample_rate_hz_, channels);
    dst->Mute();
    return;
  }
  const size_t src_length = samples_per_channel * channels;
  const int produced = resampler->Resample(audio, src_length, dst->mutable_data(), kMax);
  if (produced < 0) {
    Log()->Error("Resample failed: audio_ptr = {}, src_length = {}, dst_frame->mutable_data() = {}",
                 static_cast<const void*>(audio), src_length, static_cast<const void*>(dst->data()));
    dst->Mute();
    return;
  }
  dst->samples_per_channel_ = static_cast<size_t>(produced) / channels;
  if (src_channels == 1 && dst_channels >= 2) {
    dst->num_channels_ = 1;
    UpmixMonoFrame(dst, dst_channels);
  }
}

void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t src_channels, int src_rate,
                      webrtc::PushResampler<int16_t>* resampler, int16_t* dst, int dst_rate, size_t dst_channels,
                      size_t dst_samples_per_channel, size_t* written) {
  *written = 0;
  auto refuse = [&](size_t channels) {
    LogRefused(src_rate, dst_rate, channels);
    if (Fits(dst_samples_per_channel, dst_channels)) {
      std::memset(dst, 0, sizeof(int16_t) * dst_samples_per_channel * dst_channels);
    }
  };
  if (!Fits(samples_per_channel, src_channels) || !Fits(dst_samples_per_channel, dst_channels)) {
    refuse(src_channels);
    return;
  }
  int16_t scratch[kMax] = {};
  size_t channels = 0;
  const int16_t* audio = Remix(src, samples_per_channel, src_channels, dst_channels, scratch, &channels);
  if (resampler == nullptr) {
    Log()->Error("resampler2 is nullptr");
    return;
  }
  if (resampler->InitializeIfNeeded(src_rate, dst_rate, channels) != 0) {
    refuse(channels);
    return;
  }
  const size_t src_length = samples_per_channel * channels;
  const int produced = resampler->Resample(audio, src_length, dst, dst_samples_per_channel * dst_channels);
  if (produced < 0) {
    Log()->Error("Resample failed: audio_ptr = {}, src_length = {}, dst_frame->mutable_data() = {}",
                 static_cast<const void*>(audio), src_length, static_cast<const void*>(dst));
    std::memset(dst, 0, sizeof(int16_t) * dst_samples_per_channel * dst_channels);
    return;
  }
  const size_t per_channel = static_cast<size_t>(produced) / channels;
  if (src_channels == 1 && dst_channels >= 2) UpmixMonoInPlace(dst, per_channel, dst_channels);
  *written = per_channel * dst_channels;
}

}  // namespace marl::business::talk::media::audio_state
