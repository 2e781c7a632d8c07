#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace marl::base::algorithm {

// A FIFO shared between threads, optionally bounded. Capacity 0 means
// unbounded. Answers of the pull and push calls: kOk with an item taken or
// placed, kEmpty (TryPull only) when nothing is queued, kClosed once Close
// ran (pullers still get what was queued before).
template <typename T>
class SyncQueue {
 public:
  static constexpr int kOk = 0;
  static constexpr int kEmpty = 1;
  static constexpr int kClosed = 3;

  explicit SyncQueue(std::size_t capacity = 0) : m_capacity(capacity) {}
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  // Waits while the queue is full; kClosed (item dropped) once closed.
  int WaitPush(T item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notFull.wait(lock, [this] { return m_closed || m_capacity == 0 || m_items.size() < m_capacity; });
    if (m_closed) return kClosed;
    m_items.push_back(std::move(item));
    m_notEmpty.notify_one();
    return kOk;
  }

  // Never waits: a full queue drops its oldest items to make room. Answers
  // how many items were dropped (1 for the item itself once closed).
  std::size_t PushDropOldest(T item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return 1;
    std::size_t dropped = 0;
    while (m_capacity != 0 && m_items.size() >= m_capacity) {
      m_items.pop_front();
      ++dropped;
    }
    m_items.push_back(std::move(item));
    m_notEmpty.notify_one();
    return dropped;
  }

  // Waits for an item; kClosed once closed and drained.
  int WaitPull(T& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notEmpty.wait(lock, [this] { return m_closed || !m_items.empty(); });
    return TakeLocked(out);
  }

  int TryPull(T& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty() && !m_closed) return kEmpty;
    return TakeLocked(out);
  }

  // Wakes every waiter; later pushes are refused.
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_notEmpty.notify_all();
    m_notFull.notify_all();
  }

  bool IsClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
  }

  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
  }

  std::size_t Capacity() const noexcept { return m_capacity; }

 private:
  int TakeLocked(T& out) {
    if (m_items.empty()) return kClosed;
    out = std::move(m_items.front());
    m_items.pop_front();
    m_notFull.notify_one();
    return kOk;
  }

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_notEmpty;
  std::condition_variable m_notFull;
  std::deque<T> m_items;
  bool m_closed = false;
};

}  // namespace marl::base::algorithm
