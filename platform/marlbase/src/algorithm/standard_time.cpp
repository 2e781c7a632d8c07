#include "marl/base/algorithm/standard_time.h"

namespace marl::base::algorithm {

std::tm GetStandardTime(std::chrono::system_clock::time_point time) noexcept {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&whole, &local);
  return local;
}

}  // namespace marl::base::algorithm
