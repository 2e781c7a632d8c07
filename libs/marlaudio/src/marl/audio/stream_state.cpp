/*
 * Guards the hold flag and both times with one mutex, counting in whole seconds of the system
 * clock, while Rewrite reads only the atomic ids and takes no lock.
 */
#include "marl/audio/stream_state.h"

#include <chrono>

namespace marl::business::talk::media::audio {

bool StreamState::IsHold() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hold;
}

int64_t StreamState::GetHoldTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_holdTime;
}

void StreamState::UpdateActiveTime() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_activeTime = NowSeconds();
}

int64_t StreamState::GetActiveTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_activeTime;
}

std::optional<marl::audio::RecordDataInfo> StreamState::Rewrite(const marl::audio::RecordDataInfo& info) const {
  // With ssrcId 500, userId 7 and channelId 2, a record of ssrc 500 comes back with ssrc 7 and
  // channel 2.
  if (info.ssrc != ssrcId.load()) return std::nullopt;
  marl::audio::RecordDataInfo copy = info;
  copy.channelId = channelId.load();
  copy.ssrc = userId.load();
  return copy;
}

int64_t StreamState::NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace marl::business::talk::media::audio
