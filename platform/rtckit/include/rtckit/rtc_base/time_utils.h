#pragma once

#include <cstdint>

#include "rtckit/rtckit_export.h"

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;

// The readings below come from the framework's one clock
// (marl::base::threading::Clock): the steady clock, or the FakeClock a test
// installed, which moves them for the toolkit and the framework alike. Thread
// and timer scheduling (Thread, ProcessThread, Event) always follows the real
// monotonic clock (SystemTimeNanos), so a frozen test clock never stalls them.

// The real monotonic clock, whatever clock is installed.
RTCKIT_EXPORT int64_t SystemTimeNanos();
// Monotonic time since an arbitrary origin, on the framework's clock.
RTCKIT_EXPORT int64_t TimeNanos();
RTCKIT_EXPORT int64_t TimeMicros();
RTCKIT_EXPORT int64_t TimeMillis();

// Milliseconds elapsed since `earlier` (a TimeMillis reading).
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }

}  // namespace rtc
