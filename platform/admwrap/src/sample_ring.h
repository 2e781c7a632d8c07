#pragma once
// A bounded ring of interleaved samples between a sound-server callback and
// a side's thread. Full: the oldest samples make room. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace admwrap::detail {

class SampleRing {
 public:
  void Reset(std::size_t capacity);
  // Appends `count` samples (silence when `samples` is null). Answers how
  // many pushes so far had to drop samples, 0 when this one did not.
  uint64_t Push(const int16_t* samples, std::size_t count);
  // Takes up to `count` samples into `out`; answers how many.
  std::size_t Take(int16_t* out, std::size_t count);
  // Waits at most `limit` until `count` samples are there (or Wake), then
  // takes them. False when they were not there.
  bool TakeBlock(int16_t* out, std::size_t count, std::chrono::milliseconds limit);
  // Waits at most `limit` until fewer than `level` samples are held (or Wake).
  bool WaitBelow(std::size_t level, std::chrono::milliseconds limit);
  std::size_t Size() const;
  // Ends the current waits.
  void Wake();

 private:
  std::size_t TakeLocked(int16_t* out, std::size_t count);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int16_t> m_buffer;
  std::size_t m_head = 0;
  std::size_t m_size = 0;
  uint64_t m_overflows = 0;
  uint64_t m_wakes = 0;
};

}  // namespace admwrap::detail
