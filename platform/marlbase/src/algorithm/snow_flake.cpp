#include "marl/base/algorithm/snow_flake.h"

#include <atomic>
#include <chrono>

namespace marl::base::algorithm::snow_flake {

int64_t GenerateSeqId() noexcept {
  static std::atomic<int64_t> last{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const int64_t floor = static_cast<int64_t>(ms) << 22;
  int64_t previous = last.load(std::memory_order_relaxed);
  int64_t next = 0;
  do {
    next = previous >= floor ? previous + 1 : floor;
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

}  // namespace marl::base::algorithm::snow_flake
