#pragma once

// What a send and a receive stream both keep: the ids the session sets (read
// by the engine and network threads), the hold switch with its time and the
// active time. Thread-safe.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "marl/audio/audio_types.h"

namespace marl::business::talk::media::audio {

class StreamState {
 public:
  std::atomic<int> channelId{0};
  std::atomic<int> userId{0};
  std::atomic<int> ssrcId{0};

  // Stores `hold`; true when it changed (switching on stamps the hold time).
  // `onChange` runs under the state's lock before the store.
  template <typename F>
  bool SwitchHold(bool hold, bool& old, F&& onChange) {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_hold;
    if (hold == m_hold) return false;
    onChange();
    m_hold = hold;
    if (hold) m_holdTime = NowSeconds();
    return true;
  }
  bool IsHold() const;
  int64_t GetHoldTime() const;
  void UpdateActiveTime();
  int64_t GetActiveTime() const;
  // The record of this stream's ssrc with identity := user id and channel
  // field := channel id; nothing for other records.
  std::optional<marl::audio::RecordDataInfo> Rewrite(const marl::audio::RecordDataInfo& info) const;

  static int64_t NowSeconds();

 private:
  mutable std::mutex m_mutex;
  int64_t m_activeTime = 0;
  int64_t m_holdTime = 0;
  bool m_hold = false;
};

}  // namespace marl::business::talk::media::audio
