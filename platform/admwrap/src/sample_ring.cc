#include "sample_ring.h"

#include <algorithm>
#include <cstring>

namespace admwrap::detail {

void SampleRing::Reset(std::size_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffer.assign(capacity, 0);
  m_head = 0;
  m_size = 0;
  m_overflows = 0;
}

uint64_t SampleRing::Push(const int16_t* samples, std::size_t count) {
  uint64_t overflow = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t capacity = m_buffer.size();
    if (capacity == 0) return 0;
    if (count > capacity) {
      if (samples) samples += count - capacity;
      count = capacity;
    }
    if (m_size + count > capacity) {
      const std::size_t drop = m_size + count - capacity;
      m_head = (m_head + drop) % capacity;
      m_size -= drop;
      overflow = ++m_overflows;
    }
    std::size_t tail = (m_head + m_size) % capacity;
    std::size_t left = count;
    while (left > 0) {
      const std::size_t run = std::min(left, capacity - tail);
      if (samples) {
        std::memcpy(&m_buffer[tail], samples, run * sizeof(int16_t));
        samples += run;
      } else {
        std::fill_n(&m_buffer[tail], run, int16_t{0});
      }
      tail = (tail + run) % capacity;
      left -= run;
    }
    m_size += count;
  }
  m_changed.notify_all();
  return overflow;
}

std::size_t SampleRing::TakeLocked(int16_t* out, std::size_t count) {
  const std::size_t capacity = m_buffer.size();
  const std::size_t take = std::min(count, m_size);
  std::size_t done = 0;
  while (done < take) {
    const std::size_t run = std::min(take - done, capacity - m_head);
    std::memcpy(out + done, &m_buffer[m_head], run * sizeof(int16_t));
    m_head = (m_head + run) % capacity;
    done += run;
  }
  m_size -= take;
  return take;
}

std::size_t SampleRing::Take(int16_t* out, std::size_t count) {
  std::size_t taken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    taken = TakeLocked(out, count);
  }
  m_changed.notify_all();
  return taken;
}

bool SampleRing::TakeBlock(int16_t* out, std::size_t count, std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t wakes = m_wakes;
    m_changed.wait_for(lock, limit, [&] { return m_size >= count || m_wakes != wakes; });
    if (m_size < count) return false;
    TakeLocked(out, count);
  }
  m_changed.notify_all();
  return true;
}

bool SampleRing::WaitBelow(std::size_t level, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const uint64_t wakes = m_wakes;
  m_changed.wait_for(lock, limit, [&] { return m_size < level || m_wakes != wakes; });
  return m_size < level;
}

std::size_t SampleRing::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_size;
}

void SampleRing::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakes;
  }
  m_changed.notify_all();
}

}  // namespace admwrap::detail
