/*
 * Builds each playout frame in three steps: silence in the playout format, then the far-end
 * elements that frameRequest handlers append, then the attached local sources. In
 * mini-telepresence mode the far-end sound leaves through passThrough instead, and only local
 * sources reach the output. The format lives in atomics that GetFrame reads once at its start, so
 * a change applies from the next frame. The source set is guarded by a mutex held while mixing, so
 * RemoveMixerSource waits for a mix in progress.
 */
#include "marl/business/talk/media/audio_state/src/audio_playout_mixer.h"

#include <algorithm>
#include <cstring>

#include "marl/business/talk/media/audio_state/src/remix_resample.h"

namespace marl::business::talk::media::audio_state {

AudioMixerSource::AudioMixerSource(AudioFrameProviderLike* provider)
    : m_provider([provider] { return provider->GetFrame(); }) {}

void AudioMixerSource::MixInto(marl::AudioFrame* output) {
  if (output == nullptr) return;
  auto frame = m_provider();
  if (!frame) return;
  if (frame->num_channels_ == output->num_channels_ && frame->sample_rate_hz_ == output->sample_rate_hz_) {
    marl::AddFrameInto(*frame, output);
    return;
  }
  // The output's format is set first, as the target of the conversion. The frame is new each time,
  // while the resampler is a member and carries over between frames.
  marl::AudioFrame converted;
  converted.sample_rate_hz_ = output->sample_rate_hz_;
  converted.num_channels_ = output->num_channels_;
  converted.samples_per_channel_ = output->samples_per_channel_;
  RemixAndResample(frame->data(), frame->samples_per_channel_, frame->num_channels_, frame->sample_rate_hz_,
                   &m_resampler, &converted);
  marl::AddFrameInto(converted, output);
}

void AudioPlayoutMixer::SetFormat(int sampleRate, int channels) {
  if (sampleRate != m_sampleRate.load()) m_sampleRate = sampleRate;
  if (channels != m_channels.load()) m_channels = channels;
}

void AudioPlayoutMixer::SetMiniTelepresenceFormat(int sampleRate, int channels) {
  m_passSampleRate = sampleRate;
  m_passChannels = channels;
}

void AudioPlayoutMixer::GetFrame(marl::AudioFrame* output) {
  const int rate = m_sampleRate.load();
  const int channels = m_channels.load();
  // 10 ms of samples: 32000 Hz gives 320 per channel. A negative rate gives 0.
  const int perChannel = std::max(rate / 100, 0);
  const bool fits = channels > 0 && perChannel * channels <= static_cast<int>(marl::AudioFrame::kMaxDataSizeSamples);
  // Everything below adds to the output, so sound left from an earlier request would be heard
  // again without this.
  std::memset(output->mutable_data(), 0, sizeof(int16_t) * marl::AudioFrame::kMaxDataSizeSamples);
  output->num_channels_ = static_cast<size_t>(std::max(channels, 0));
  output->sample_rate_hz_ = rate;
  output->samples_per_channel_ = fits ? static_cast<size_t>(perChannel) : 0;

  std::vector<marl::audio::AudioFrameData> frames;
  if (m_miniTelepresence.load()) {
    const int passChannels = m_passChannels.load();
    const int passRate = m_passSampleRate.load();
    frameRequest(passChannels, passRate, frames);
    // Only the first element is passed on; further ones are ignored in this mode.
    if (!frames.empty() && !frames.front().data.empty()) {
      passThrough(passChannels, static_cast<unsigned int>(passRate), frames.front().data.data());
    }
  } else if (fits && perChannel > 0) {
    frameRequest(channels, rate, frames);
    marl::AudioFrame element;
    for (const auto& data : frames) {
      // An element gives at most its 10 ms, what it holds and the frame's room.
      const size_t want = static_cast<size_t>(std::max(data.sampleRate / 100, 0)) *
                          static_cast<size_t>(std::max(data.channels, 0));
      const size_t count = std::min({want, data.data.size(), marl::AudioFrame::kMaxDataSizeSamples});
      // With null data the element starts muted, and mutable_data turns that into zeros, so an
      // element holding 200 of 320 samples ends in silence.
      element.UpdateFrame(0, nullptr, output->samples_per_channel_, rate, marl::AudioFrame::kNormalSpeech,
                          marl::AudioFrame::kVadUnknown, output->num_channels_);
      int16_t* samples = element.mutable_data();
      std::memcpy(samples, data.data.data(), sizeof(int16_t) * count);
      marl::AddFrameInto(element, output);
    }
  }
  // Taken only after the signals have run, so their handlers may add or remove sources without
  // deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto* source : m_sources) source->MixInto(output);
}

void AudioPlayoutMixer::AddMixerSource(AudioMixerSource* source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sources.insert(source);
}

void AudioPlayoutMixer::RemoveMixerSource(AudioMixerSource* source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sources.erase(source);
}

}  // namespace marl::business::talk::media::audio_state
