#pragma once

// A bounded packet queue between a producer that must never wait (the engine
// thread, a caller of RecvAudioNetData, the logic executor) and one network
// thread. A push never blocks: a full queue drops its oldest packets. Drops
// are counted and logged "{queue} full, {n} packets dropped" for the first
// five drops and every 500th.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "marl/base/algorithm/sync_queue.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"

namespace marl::business::talk::media::audio {

// Largest packet a queue takes; longer ones are dropped (and counted).
inline constexpr std::size_t kMaxNetPacketBytes = 65535;
inline constexpr std::size_t kSendQueueCapacity = 200;
inline constexpr std::size_t kReceiveQueueCapacity = 500;

template <typename T>
class NetQueue {
 public:
  static constexpr int kOk = marl::base::algorithm::SyncQueue<T>::kOk;
  static constexpr int kClosed = marl::base::algorithm::SyncQueue<T>::kClosed;

  NetQueue(std::string name, std::size_t capacity, std::shared_ptr<marl::base::log::Logger> logger)
      : m_name(std::move(name)), m_queue(capacity), m_logger(std::move(logger)) {}

  // False when the item was not queued (closed); older items may have gone.
  bool Push(T item) {
    const std::size_t dropped = m_queue.PushDropOldest(std::move(item));
    if (m_queue.IsClosed()) return false;
    for (std::size_t i = 0; i < dropped; ++i) NoteDrop();
    return true;
  }
  // Counts a packet refused before queueing (oversized).
  void NoteDrop() {
    const auto noted = m_drops.Note();
    if (noted.log && m_logger) m_logger->Warn("{} full, {} packets dropped", m_name, noted.count);
  }
  int WaitPull(T& out) { return m_queue.WaitPull(out); }
  void Close() { m_queue.Close(); }
  bool IsClosed() const { return m_queue.IsClosed(); }
  std::size_t Size() const { return m_queue.Size(); }
  std::uint64_t Drops() const { return m_drops.Count(); }
  const std::string& Name() const { return m_name; }

 private:
  const std::string m_name;
  marl::base::algorithm::SyncQueue<T> m_queue;
  marl::base::log::LogThinning m_drops;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio
