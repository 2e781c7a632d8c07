#pragma once

// Bringing frames to one format, and handing one frame to several sinks.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "marl/business/talk/media/audio_state/src/audio_frame.h"
#include "marl/business/talk/media/audio_state/src/audio_sink.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace marl::business::talk::media::audio_state {

// Converts frames to a target sample rate and channel count. A frame already
// in the target format (or with no target set for what differs) is left
// alone. Reading a target that is not set when a conversion is needed throws
// MarlException "bad optional access" (900599) and leaves the frame as it
// was. Not synchronised: its owner converts on one thread at a time.
class AudioFrameConverter {
 public:
  AudioFrameConverter() = default;
  AudioFrameConverter(std::optional<int> sampleRate, std::optional<size_t> channels);
  AudioFrameConverter(const AudioFrameConverter&) = delete;
  AudioFrameConverter& operator=(const AudioFrameConverter&) = delete;

  void SetTarget(int sampleRate, size_t channels);
  void Convert(AudioFrame& frame);

 private:
  std::optional<int> m_sampleRate;
  std::optional<size_t> m_channels;
  webrtc::PushResampler<int16_t> m_resampler;
  AudioFrame m_work;
};

// A frame fan-out: delivers one frame to every sink, converted first, then a
// copy to each sink after the first (in address order), the frame itself to
// the first last. Sinks run on the delivering thread under the fan-out's
// lock, so RemoveSink waits for a delivery in progress; a sink must not add
// or remove sinks of its own fan-out. A sink's exception reaches the caller.
// The device callback owns one; the loopback source derives from it.
class AudioSource {
 public:
  AudioSource() : AudioSource(std::make_unique<AudioFrameConverter>()) {}
  explicit AudioSource(std::unique_ptr<AudioFrameConverter> converter);
  virtual ~AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  void AddSink(AudioSink* sink);
  void RemoveSink(AudioSink* sink);
  // Takes the frame from `frame` when a sink is registered (the first sink
  // may keep it, else it is freed); without sinks it stays with the caller.
  void DeliverFrame(std::unique_ptr<AudioFrame>& frame);

 private:
  std::set<AudioSink*> m_sinks;
  std::mutex m_mutex;
  const std::unique_ptr<AudioFrameConverter> m_converter;
};

}  // namespace marl::business::talk::media::audio_state
