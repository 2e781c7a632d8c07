#pragma once
// Reading in tests what the framework's loggers wrote.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/testing/wait.h"

namespace beamora::testing {

// Attaches a sink to every framework logger (present and future) for its
// lifetime and keeps the formatted lines, the newest `capacity` of them.
// Lines arrive on the logging threads; every method is thread-safe and a
// wait wakes at each new line.
class LogCapture {
 public:
  explicit LogCapture(std::size_t capacity = 4096);
  // Keeps only the lines that contain `keepOnly`: a capture that lives for a
  // whole test program (a once-per-process line) without losing its line to
  // the newer ones.
  LogCapture(std::size_t capacity, std::string keepOnly);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Every kept line, each with its line end, in order.
  std::string All() const;
  // Lines that contain every one of `parts`.
  int Count(std::initializer_list<std::string_view> parts) const;
  int Count(std::string_view text) const { return Count({text}); }
  bool Contains(std::string_view text) const { return Count({text}) > 0; }
  // Waits until a line contains every one of `parts`; false when `limit` passed first.
  bool WaitFor(std::initializer_list<std::string_view> parts,
               std::chrono::milliseconds limit = kDefaultWaitLimit) const;
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = kDefaultWaitLimit) const {
    return WaitFor({text}, limit);
  }
  // Forgets the lines kept so far.
  void Clear();

  struct Store;

 private:
  std::shared_ptr<Store> m_store;
  std::shared_ptr<void> m_sink;
};

}  // namespace beamora::testing
