/*
 * Passes byte messages between threads through a bounded first-in, first-out queue, copying them
 * in and out. One lock guards the messages, while two signals wake senders when room appears and
 * receivers when a message arrives. The signals are only hints: both sides release the lock to
 * wait, then look at the queue again.
 */
#include "usblink/os_message_q.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// Added to the size asked for: a queue made for 100 bytes stores up to 123 of a message and cuts
// off the rest.
constexpr int kMessageSlack = 23;
}

OSMessageQ::OSMessageQ(int capacity, int maxMessageSize, bool)
    : m_capacity(capacity), m_messageSize(maxMessageSize + kMessageSlack) {
  Reset();
}

OSMessageQ::~OSMessageQ() = default;

void OSMessageQ::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_messages.clear();
  m_notFull.Reset();
  m_notEmpty.Reset();
}

namespace {

// Milliseconds left until `deadline` (rounded up), for a wait of `timeoutMs`
// (negative: no limit, answered as -1).
int LeftMs(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  // Rounded up because 0 means expired to the callers: 1500 us left gives 2, and 1 us gives 1
  // instead of an early time-out.
  return left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
}

}  // namespace

// Returns the bytes stored, or 0 for bad arguments or a queue still full at the time-out. An empty
// message is queued too and also returns 0.
int OSMessageQ::Send(const void* data, int length, int timeoutMs) {
  if (!data || length < 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  while (static_cast<int>(m_messages.size()) >= m_capacity) {
    lock.unlock();
    const int wait = LeftMs(timeoutMs, deadline);
    if (wait == 0) return 0;
    m_notFull.Wait(wait);
    lock.lock();
  }
  const int stored = std::min(length, m_messageSize);
  const bool wasEmpty = m_messages.empty();
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_messages.emplace_back(bytes, bytes + stored);
  // Takes back a leftover room signal without sleeping, so that a later sender is not woken by it
  // for nothing.
  m_notFull.Wait(0);
  lock.unlock();
  // Outside the lock: the woken receiver takes the message without waiting for it.
  if (wasEmpty) m_notEmpty.Post();
  return stored;
}

int OSMessageQ::Recv(void* buffer, int size, int timeoutMs) {
  if (!buffer || size < 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  // A post can come after its message was taken: a wake-up with nothing
  // queued waits on for the rest of the time-out.
  while (m_messages.empty()) {
    lock.unlock();
    const int wait = LeftMs(timeoutMs, deadline);
    if (wait == 0) return 0;
    m_notEmpty.Wait(wait);
    lock.lock();
  }
  // Noted before the removal, since senders wait only while the queue is full.
  const bool wasFull = static_cast<int>(m_messages.size()) >= m_capacity;
  const auto& message = m_messages.front();
  // A smaller buffer gets the start of the message; the remainder is lost with the removal below.
  // The reference must not be used after that.
  const int copied = std::min(static_cast<int>(message.size()), size);
  std::memcpy(buffer, message.data(), static_cast<size_t>(copied));
  m_messages.pop_front();
  m_notEmpty.Wait(0);
  lock.unlock();
  if (wasFull) m_notFull.Post();
  return copied;
}

int OSMessageQ::Count() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<int>(m_messages.size());
}

int OSMessageQ::FreeCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_capacity - static_cast<int>(m_messages.size());
}

// Drops one pending signal of each kind and leaves the queued messages alone.
void OSMessageQ::ClearEvents() {
  m_notFull.Wait(0);
  m_notEmpty.Wait(0);
}
