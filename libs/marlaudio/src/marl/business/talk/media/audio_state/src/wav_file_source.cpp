#include "marl/business/talk/media/audio_state/src/wav_file_source.h"

#include "marl/base/exception/marl_check.h"

namespace marl::business::talk::media::audio_state {

WavFileSource::WavFileSource(const std::string& path) : m_reader(std::make_unique<marl::WavReader>(path)) {
  const int rate = m_reader->SampleRate();
  MARL_CHECK(rate >= 100);
  MARL_CHECK(static_cast<size_t>(rate / 100) * m_reader->ChannelCount() <= marl::AudioFrame::kMaxDataSizeSamples);
}

void WavFileSource::Start() {
  m_reader->Restart();
  m_ended = false;
  m_playing = true;
}

std::unique_ptr<marl::AudioFrame> WavFileSource::GetFrame() {
  if (m_ended.load() && !loop.load()) return nullptr;
  if (!m_playing.load()) return nullptr;
  const int rate = m_reader->SampleRate();
  const size_t channels = m_reader->ChannelCount();
  const size_t perChannel = static_cast<size_t>(rate / 100);
  auto frame = std::make_unique<marl::AudioFrame>();
  frame->UpdateFrame(0, nullptr, perChannel, rate, marl::AudioFrame::kNormalSpeech, marl::AudioFrame::kVadUnknown,
                     channels);
  const size_t wanted = perChannel * channels;
  const size_t read = m_reader->ReadAudio(wanted, frame->mutable_data());
  if (muted.load()) frame->Mute();
  if (read < wanted) {
    m_ended = true;
    if (loop.load()) {
      m_reader->Restart();
      m_ended = false;
    } else {
      frame->Mute();
    }
  }
  return frame;
}

}  // namespace marl::business::talk::media::audio_state
