#include "marl/base/algorithm/tick_count.h"

#include <chrono>

namespace marl::base::algorithm {

std::uint64_t GetTickCount() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace marl::base::algorithm
