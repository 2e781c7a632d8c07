/*
 * Turns clock readings into integer nanoseconds and divides those down to the coarser units.
 */
#include "rtckit/rtc_base/time_utils.h"

#include <chrono>

#include "marl/base/threading/clock.h"

namespace rtc {

// Reads steady_clock directly, whereas TimeNanos() reads marl's Clock, so take both ends of an
// interval from one function.
int64_t SystemTimeNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TimeNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             marl::base::threading::Clock::Now().time_since_epoch())
      .count();
}

int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

}  // namespace rtc
