/*
 * Returns the time since the epoch of the project's threading clock in whole milliseconds,
 * dropping any fraction.
 */
#include "marl/base/algorithm/tick_count.h"

#include <chrono>

#include "marl/base/threading/clock.h"

namespace marl::base::algorithm {

std::uint64_t GetTickCount() noexcept {
  const auto now = threading::Clock::Now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace marl::base::algorithm
