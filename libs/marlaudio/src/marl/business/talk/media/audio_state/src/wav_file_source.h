#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "marl/business/talk/media/audio_state/src/audio_sink.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"

namespace marl::business::talk::media::audio_state {

// Plays a WAV file as 10 ms frames, with looping and muting (the file goes
// on while muted). A file whose 10 ms do not fit a frame (rate below 100 Hz,
// or rate / 100 × channels above 7680) is refused with MarlException 900400.
class WavFileSource : public AudioFrameProviderLike {
 public:
  explicit WavFileSource(const std::string& path);
  ~WavFileSource() override = default;

  // Playout thread: the next frame, or empty once ended (without loop) or
  // stopped. The last, short frame is silent without loop.
  std::unique_ptr<marl::AudioFrame> GetFrame() override;
  void Start();
  void Stop() { m_playing = false; }
  void Resume() { m_playing = true; }

  std::atomic<bool> loop{false};
  std::atomic<bool> muted{false};

 private:
  std::atomic<bool> m_playing{true};
  std::atomic<bool> m_ended{false};
  std::unique_ptr<marl::WavReader> m_reader;
};

}  // namespace marl::business::talk::media::audio_state
