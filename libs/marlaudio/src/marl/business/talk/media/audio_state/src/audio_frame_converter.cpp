#include "marl/business/talk/media/audio_state/src/audio_frame_converter.h"

#include <iterator>

#include "marl/base/exception/marl_exception.h"
#include "marl/business/talk/media/audio_state/src/remix_resample.h"

namespace marl::business::talk::media::audio_state {

namespace {

template <typename T>
T Target(const std::optional<T>& target) {
  if (!target) throw marl::base::exception::MarlException("bad optional access", 900599);
  return *target;
}

}  // namespace

AudioFrameConverter::AudioFrameConverter(std::optional<int> sampleRate, std::optional<size_t> channels)
    : m_sampleRate(sampleRate), m_channels(channels) {}

void AudioFrameConverter::SetTarget(int sampleRate, size_t channels) {
  m_sampleRate = sampleRate;
  m_channels = channels;
}

void AudioFrameConverter::Convert(AudioFrame& frame) {
  const bool channelsDiffer = m_channels && *m_channels != frame.num_channels_;
  const bool rateDiffers = m_sampleRate && *m_sampleRate != frame.sample_rate_hz_;
  if (!channelsDiffer && !rateDiffers) return;
  const size_t channels = Target(m_channels);
  const int sampleRate = Target(m_sampleRate);
  m_work.num_channels_ = channels;
  m_work.sample_rate_hz_ = sampleRate;
  // The frame keeps its timing and voice fields through the copy back: copied
  // from the work frame alone, they would be the first frame's, or defaults.
  m_work.timestamp_ = frame.timestamp_;
  m_work.elapsed_time_ms_ = frame.elapsed_time_ms_;
  m_work.ntp_time_ms_ = frame.ntp_time_ms_;
  m_work.speech_type_ = frame.speech_type_;
  m_work.vad_activity_ = frame.vad_activity_;
  // Reading the samples unmutes: a muted frame converts as silence.
  const int16_t* samples = frame.mutable_data();
  RemixAndResample(samples, frame.samples_per_channel_, frame.num_channels_, frame.sample_rate_hz_, &m_resampler,
                   &m_work);
  frame.CopyFrom(m_work);
}

AudioSource::AudioSource(std::unique_ptr<AudioFrameConverter> converter)
    : m_converter(converter ? std::move(converter) : std::make_unique<AudioFrameConverter>()) {}

void AudioSource::AddSink(AudioSink* sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.insert(sink);
}

void AudioSource::RemoveSink(AudioSink* sink) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sinks.erase(sink);
}

void AudioSource::DeliverFrame(std::unique_ptr<AudioFrame>& frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Before the conversion: without sinks the frame stays the caller's, as it was.
  if (m_sinks.empty()) return;
  m_converter->Convert(*frame);
  for (auto it = std::next(m_sinks.begin()); it != m_sinks.end(); ++it) {
    auto copy = std::make_unique<AudioFrame>();
    copy->CopyFrom(*frame);
    (*it)->OnFrame(copy);
  }
  auto own = std::move(frame);
  (*m_sinks.begin())->OnFrame(own);
}

}  // namespace marl::business::talk::media::audio_state
