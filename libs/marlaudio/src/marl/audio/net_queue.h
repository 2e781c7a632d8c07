#pragma once

// A bounded packet queue between a producer that must never wait (the engine
// thread, a caller of RecvAudioNetData, the logic executor) and one network
// thread. A push never blocks: a full queue drops its oldest packets. Drops
// are counted and logged "{queue} full, {n} packets dropped" for the first
// five drops and every 500th.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "marl/audio/net_thread.h"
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

// The loop of a network thread: pulls until `queue` closes and hands each
// packet to `handle(owner, packet)` while the owner, held weakly, still
// exists; it holds the owner only for one packet, so an owner dropped
// meanwhile ends the loop (its destructor closes the queue). A failing
// packet is logged "{packetError} [{what}]" and the loop goes on; a failing
// queue wait ends it after "{queueError} [{what}]".
// First (when the owner still exists) the thread asks SCHED_RR and names
// itself (EnterNetThread with `kind` and `threadName`).
template <typename Owner, typename Packet, typename Handle>
void RunNetThread(const std::weak_ptr<Owner>& weak, NetQueue<std::shared_ptr<Packet>>& queue,
                  marl::base::log::Logger& logger, const char* kind, const char* threadName, const char* queueError,
                  const char* packetError, Handle handle) {
  if (weak.expired()) return;
  EnterNetThread(logger, kind, threadName);
  for (;;) {
    std::shared_ptr<Packet> packet;
    try {
      if (queue.WaitPull(packet) != NetQueue<std::shared_ptr<Packet>>::kOk || queue.IsClosed()) return;
    } catch (const std::exception& error) {
      logger.Warn("{} [{}]", queueError, error.what());
      return;
    }
    if (!packet) continue;
    auto owner = weak.lock();
    if (!owner) return;
    try {
      handle(*owner, *packet);
    } catch (const std::exception& error) {
      logger.Warn("{} [{}]", packetError, error.what());
    } catch (...) {
      logger.Warn("{} [{}]", packetError, "unknown exception");
    }
  }
}

}  // namespace marl::business::talk::media::audio
