#include "rtckit/rtc_base/time_utils.h"

#include <atomic>
#include <chrono>

namespace rtc {
namespace {
std::atomic<ClockInterface*> g_clock{nullptr};
}  // namespace

ClockInterface* SetClockForTesting(ClockInterface* clock) { return g_clock.exchange(clock); }

ClockInterface* GetClockForTesting() { return g_clock.load(); }

int64_t SystemTimeNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TimeNanos() {
  if (ClockInterface* clock = g_clock.load(std::memory_order_acquire)) return clock->TimeNanos();
  return SystemTimeNanos();
}

int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

int64_t FakeClock::TimeNanos() const { return time_nanos_.load(); }

void FakeClock::SetTimeNanos(int64_t nanos) { time_nanos_.store(nanos); }

void FakeClock::AdvanceTimeMillis(int64_t millis) {
  time_nanos_.fetch_add(millis * kNumNanosecsPerMillisec);
}

void FakeClock::AdvanceTimeMicros(int64_t micros) {
  time_nanos_.fetch_add(micros * kNumNanosecsPerMicrosec);
}

ScopedFakeClock::ScopedFakeClock() : prev_clock_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() { SetClockForTesting(prev_clock_); }

}  // namespace rtc
