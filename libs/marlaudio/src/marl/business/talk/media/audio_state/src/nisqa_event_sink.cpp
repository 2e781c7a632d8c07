#include "marl/business/talk/media/audio_state/src/nisqa_event_sink.h"

#include <exception>

#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::audio_state {

NisqaEventSink::NisqaEventSink(int type)
    : m_type(type), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.nisqa_mos")) {
  m_logger->Info("create Nisqa event sink type = [{}]", type);
  marl::base::profile::ProfileGet("audio.nsiqa.enable", m_enabled);
}

NisqaEventSink::~NisqaEventSink() { m_logger->Info("destroy Nisqa event sink type = [{}]", m_type); }

void NisqaEventSink::audNisqaEventNotify(int32_t eventId, int32_t /*reserved*/, const void* result) {
  if (!m_enabled) return;
  try {
    m_logger->Info("audNisqaEventNotify event id = [{}], type = [{}]", eventId, m_type);
    if (eventId != 1 || result == nullptr) return;
    const auto* scores = static_cast<const nisqa::NisqaResult*>(result);
    if (scores->status != 0) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_scores = {scores->mos, scores->noisiness, scores->discontinuity, scores->colouration, scores->loudness};
    }
    m_logger->Info(
        "type [{}] audNisqaEventNotify mos_score = [{}], noi_score = [{}], dis_score = [{}], loud_score = [{}], "
        "col_score = [{}]",
        m_type, scores->mos, scores->noisiness, scores->discontinuity, scores->loudness, scores->colouration);
  } catch (const std::exception& e) {
    m_logger->Warn("nisqa event notify catch exception = [{}]", e.what());
  }
}

std::array<float, 5> NisqaEventSink::Scores() const {
  if (!m_enabled) return {};
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scores;
}

}  // namespace marl::business::talk::media::audio_state
