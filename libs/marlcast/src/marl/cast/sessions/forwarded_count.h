#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "marl/base/log/log_manager.h"

namespace marl::cast {

// Counts one forwarded packet in `counter`: the first and every 500th after
// it are logged at info, every 1000th at debug. `format` takes the talk id,
// the channel id, the count and the size.
inline void CountForwarded(marl::base::log::Logger& logger, int channelId, std::atomic<uint32_t>& counter,
                           const char* format, int talkId, std::size_t size) {
  const uint32_t n = counter.fetch_add(1);
  if (n % 500 == 0) {
    logger.Info(fmt::runtime(format), talkId, channelId, n + 1, size);
  } else if ((n + 1) % 1000 == 0) {
    logger.Debug(fmt::runtime(format), talkId, channelId, n + 1, size);
  }
}

}  // namespace marl::cast
