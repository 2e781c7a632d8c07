#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace marl::cast {

// A channel's sender (a cast_transfer::ChannelSender) that forwarding threads
// reach without a lock: Get is one acquire load, on any thread. Publish and
// Clear may run on any thread. A sender once published stays allocated until
// the slot is destroyed, because a packet may still be passing through it
// when the channel is released; the sender itself holds its channel weakly,
// so a released channel answers false and is not kept alive.
class ChannelSenderSlot {
 public:
  using Sender = std::function<bool(const uint8_t* data, size_t size)>;

  ChannelSenderSlot() = default;
  ChannelSenderSlot(const ChannelSenderSlot&) = delete;
  ChannelSenderSlot& operator=(const ChannelSenderSlot&) = delete;

  void Publish(Sender sender) {
    auto held = std::make_unique<const Sender>(std::move(sender));
    std::lock_guard lock(m_mutex);
    m_current.store(held.get(), std::memory_order_release);
    m_published.push_back(std::move(held));
  }
  void Clear() { m_current.store(nullptr, std::memory_order_release); }
  // Null when no channel is published.
  const Sender* Get() const { return m_current.load(std::memory_order_acquire); }

  // Sends `data` through the published sender as it is; with none, copies it
  // into this thread's buffer (its capacity is kept: no allocation per
  // packet) and hands that to `byId`.
  template <typename ById>
  void Send(const std::vector<unsigned char>& data, ById&& byId) const {
    if (const Sender* sender = Get()) {
      (*sender)(data.data(), data.size());
      return;
    }
    thread_local std::vector<int8_t> packet;
    const auto* bytes = reinterpret_cast<const int8_t*>(data.data());
    packet.assign(bytes, bytes + data.size());
    byId(packet);
  }

 private:
  std::atomic<const Sender*> m_current{nullptr};
  std::mutex m_mutex;  // guards m_published
  std::vector<std::unique_ptr<const Sender>> m_published;
};

}  // namespace marl::cast
