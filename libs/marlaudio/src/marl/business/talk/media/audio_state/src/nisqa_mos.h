#pragma once

// The speech-quality scorer. No scoring library is available: a scorer never
// starts, scores nothing and reads five zeros.

#include <array>
#include <cstdint>
#include <memory>

#include "marl/base/log/log_manager.h"
#include "marl/business/talk/media/audio_state/src/nisqa_event_sink.h"

namespace marl::business::talk::media::audio_state {

class CorvaneNisqa {
 public:
  // Type 1 scores the played audio, 0 a talk's decoded audio.
  explicit CorvaneNisqa(int type)
      : m_type(type), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.nisqa_mos")) {}

  void CalculateMos(const int16_t* /*samples*/, int /*channels*/, int /*sampleRate*/) {}
  bool Started() const { return m_enabled; }
  int Type() const { return m_type; }
  // MOS, noisiness, discontinuity, colouration, loudness: the sink's while
  // started, else zeros.
  std::array<float, 5> Scores() const { return m_enabled && m_sink ? m_sink->Scores() : std::array<float, 5>{}; }

 private:
  std::shared_ptr<NisqaEventSink> m_sink;  // made only by a start, which nothing requests
  int m_type;
  bool m_enabled = false;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
