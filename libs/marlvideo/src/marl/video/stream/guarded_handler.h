#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

// Runs a stream handler on a frame thread: whatever it raises is logged and
// never reaches the delivering thread (the capture module's or the engine's),
// where it would end the process. The line is thinned to the first and then
// every 500th: a failing handler fails at frame rate. One guard per handler,
// so the count is per stream.
class HandlerGuard {
 public:
  template <typename F>
  void Run(marl::base::log::Logger& logger, const std::string& streamId, F&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      Report(logger, streamId, error.what());
    } catch (...) {
      Report(logger, streamId, "unknown exception");
    }
  }

 private:
  void Report(marl::base::log::Logger& logger, const std::string& streamId, const char* what) {
    if (m_failures.fetch_add(1) % 500 == 0) logger.Err("stream handler {} raised: {}", streamId, what);
  }

  std::atomic<uint64_t> m_failures{0};
};

}  // namespace marl::business::talk::media::video
