/*
 * Supports tests with a log capture, which hooks a ring buffer into the logger for its own
 * lifetime, and with a polling wait for results from other threads.
 */
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "marl/base/log/log_sink.h"

namespace marl_test {

// Captures the log lines written while it lives.
struct CapturedLog {
  // Holds the newest 512 lines; after a longer burst the oldest are gone from All and Count.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
  CapturedLog() { marl::base::log::AddSink(sink); }
  ~CapturedLog() { marl::base::log::RemoveSink(sink); }
  std::string All() const {
    std::string out;
    for (auto& line : sink->last_formatted()) out += line;
    return out;
  }
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  int Count(const std::string& text) const {
    int count = 0;
    for (auto& line : sink->last_formatted()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// Polls `condition` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked after the condition, which is therefore evaluated at least once even with a zero
    // limit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace marl_test
