#pragma once

// The raw microphone samples of one ultrasonic detection run, kept for a
// dump to a file. Append runs on the audio delivery thread, Clear (and the
// dump) on the thread that stops the run; every operation holds m_mutex for
// its whole duration, so a block is never split. Storage for 60 s of samples
// is reserved at construction and kept by Clear; appending stops at 10
// minutes of samples (one warning per run), so a forgotten run cannot take
// all memory. Owned through a shared_ptr (make_shared).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace marl::base::log {
class Logger;
}

namespace marl::business::ultrasound {

class DataDump : public std::enable_shared_from_this<DataDump> {
 public:
  static constexpr std::size_t kSampleRate = 48000;
  static constexpr std::size_t kReservedSamples = 60 * kSampleRate;
  static constexpr std::size_t kMaxSamples = 600 * kSampleRate;

  DataDump();
  DataDump(const DataDump&) = delete;
  DataDump& operator=(const DataDump&) = delete;

  // Appends the block in order, or nothing of it when it would pass the
  // limit or memory runs out; never throws. The detector calls it by this
  // name.
  void AppendData(const std::vector<short>& block) noexcept;
  // Empties the buffer, keeping its storage; the limit's warning may come
  // again.
  void Clear() noexcept;

  // Posts the write of a copy of the buffer ("DataDump::Dump" on the worker
  // executor); an empty buffer is a warning and no file. The buffer stays.
  void Dump();
  // Writes <work path>/usnd_data<epoch ms>.pcm, raw s16 in machine order,
  // created owner-only: the room's code can be heard in it. A file that
  // cannot be opened is skipped.
  void WriteFile(const std::vector<short>& samples);

  // A copy under the lock, for the dump and for tests.
  std::vector<short> Samples() const;
  std::size_t Capacity() const;

 private:
  std::vector<short> m_data;
  mutable std::mutex m_mutex;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_limitWarned = false;
};

}  // namespace marl::business::ultrasound
