#pragma once

#include <atomic>
#include <cstdint>

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;

// A source of monotonic time for the readings below.
class ClockInterface {
 public:
  virtual ~ClockInterface() = default;
  virtual int64_t TimeNanos() const = 0;
};

// Replaces the clock behind TimeNanos/TimeMicros/TimeMillis; nullptr restores
// the system's monotonic clock. Answers the clock set before. Meant for tests:
// the caller keeps the clock alive while it is set. Only the readings change;
// thread and timer scheduling (Thread, ProcessThread, Event) always follows
// the real monotonic clock, so a frozen test clock never stalls them.
ClockInterface* SetClockForTesting(ClockInterface* clock);
ClockInterface* GetClockForTesting();

// Monotonic time since an arbitrary origin.
int64_t SystemTimeNanos();
int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();

// Milliseconds elapsed since `earlier` (a TimeMillis reading).
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }

// A settable test clock; starts at 1 s so that no reading is 0. Thread-safe.
class FakeClock : public ClockInterface {
 public:
  FakeClock() = default;
  int64_t TimeNanos() const override;
  void SetTimeNanos(int64_t nanos);
  void SetTimeMillis(int64_t millis) { SetTimeNanos(millis * kNumNanosecsPerMillisec); }
  void AdvanceTimeMillis(int64_t millis);
  void AdvanceTimeMicros(int64_t micros);

 private:
  std::atomic<int64_t> time_nanos_{kNumNanosecsPerMillisec * 1000};
};

// Installs a FakeClock for its scope and restores the previous clock after.
class ScopedFakeClock : public FakeClock {
 public:
  ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
  ~ScopedFakeClock() override;

 private:
  ClockInterface* prev_clock_;
};

}  // namespace rtc
