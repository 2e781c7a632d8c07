#pragma once

// The playout mixer: each 10 ms playout request becomes the far-end audio
// that the request handlers supply plus the frames of attached local sources
// (microphone-test playback, file playback).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/threading/signal.h"
#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "marl/business/talk/media/audio_state/src/audio_sink.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace marl::business::talk::media::audio_state {

// Turns a provider's frames into frames of the playout format and adds them.
// The provider is not owned and must outlive the source.
class AudioMixerSource {
 public:
  explicit AudioMixerSource(AudioFrameProviderLike* provider);

  void MixInto(marl::AudioFrame* output);

 private:
  std::function<std::unique_ptr<marl::AudioFrame>()> m_provider;
  webrtc::PushResampler<int16_t> m_resampler;
};

class AudioPlayoutMixer {
 public:
  // Handlers append 10 ms frames of any format.
  marl::base::threading::Signal<void(int channels, int sampleRateHz, std::vector<marl::audio::AudioFrameData>& frames)>
      frameRequest;
  marl::base::threading::Signal<void(int channels, unsigned int sampleRateHz, const int16_t* data)> passThrough;

  AudioPlayoutMixer() = default;
  AudioPlayoutMixer(int sampleRate, int channels) : m_sampleRate(sampleRate), m_channels(channels) {}

  void SetFormat(int sampleRate, int channels);
  // Playout thread: the output gets the playout format and the mixed sound.
  void GetFrame(marl::AudioFrame* output);
  void AddMixerSource(AudioMixerSource* source);
  void RemoveMixerSource(AudioMixerSource* source);
  void EnableMiniTelepresence(bool enable) { m_miniTelepresence = enable; }
  void SetMiniTelepresenceFormat(int sampleRate, int channels);

 private:
  std::atomic<int> m_sampleRate{32000};
  std::atomic<int> m_channels{1};
  std::atomic<int> m_passSampleRate{48000};
  std::atomic<int> m_passChannels{1};
  std::atomic<bool> m_miniTelepresence{false};
  std::mutex m_mutex;
  std::set<AudioMixerSource*> m_sources;
};

}  // namespace marl::business::talk::media::audio_state
