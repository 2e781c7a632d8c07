#include "usblink/os_message_q.h"

#include <algorithm>
#include <cstring>

namespace {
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

int OSMessageQ::Send(const void* data, int length, int timeoutMs) {
  if (!data || length < 0) return 0;
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  if (static_cast<int>(m_messages.size()) >= m_capacity) {
    lock.unlock();
    if (timeoutMs == 0) return 0;
    m_notFull.Wait(timeoutMs);
    lock.lock();
    if (static_cast<int>(m_messages.size()) >= m_capacity) return 0;
  }
  const int stored = std::min(length, m_messageSize);
  const bool wasEmpty = m_messages.empty();
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_messages.emplace_back(bytes, bytes + stored);
  if (wasEmpty) m_notEmpty.Post();
  m_notFull.Wait(0);
  return stored;
}

int OSMessageQ::Recv(void* buffer, int size, int timeoutMs) {
  if (!buffer || size < 0) return 0;
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  if (m_messages.empty()) {
    lock.unlock();
    if (timeoutMs == 0) return 0;
    m_notEmpty.Wait(timeoutMs);
    lock.lock();
    if (m_messages.empty()) return 0;
  }
  const bool wasFull = static_cast<int>(m_messages.size()) >= m_capacity;
  const auto& message = m_messages.front();
  const int copied = std::min(static_cast<int>(message.size()), size);
  std::memcpy(buffer, message.data(), static_cast<size_t>(copied));
  m_messages.pop_front();
  if (wasFull) m_notFull.Post();
  m_notEmpty.Wait(0);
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

void OSMessageQ::ClearEvents() {
  m_notFull.Wait(0);
  m_notEmpty.Wait(0);
}
