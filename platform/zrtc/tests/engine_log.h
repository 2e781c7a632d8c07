/*
 * Routes the process-wide log callback into one static, mutex-guarded list, which tests read back
 * as copies.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zrtc/global.h"

namespace zrtc {

// Collects the engine's log lines while it lives (one at a time).
class EngineLog {
 public:
  EngineLog() {
    // Emptied first because the static list outlives each instance.
    Lines().clear();
    Global::SetLogCallback(&Collect);
  }
  ~EngineLog() { Global::SetLogCallback(nullptr); }

  std::vector<std::string> Texts() const {
    std::lock_guard lock(Mutex());
    return Lines();
  }
  // Counts lines, not occurrences: a line holding `part` twice adds 1.
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : Texts()) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(int32_t, const char* text, int32_t length) {
    std::lock_guard lock(Mutex());
    // Takes exactly `length` bytes, so no terminator is needed.
    Lines().emplace_back(text, length);
  }
};

}  // namespace zrtc
