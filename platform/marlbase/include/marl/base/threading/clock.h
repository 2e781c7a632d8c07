#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "marl/base/marlbase_export.h"

namespace marl::base::threading {

// The one clock the framework's time rules read: timers, Fiber::SleepFor and
// every wait with a limit (StackSwitcher and Promise waits,
// FiberConditionVariable::WaitFor, WaitResponse), the API monitor and
// GetTickCount. It is the steady clock, or the FakeClock a test installed.
class MARLBASE_EXPORT Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static TimePoint Now() noexcept;
  // The same clock at the kernel tick's resolution (at most a few
  // milliseconds behind Now), read without the counter hardware in a few
  // nanoseconds: for spans compared with limits far longer than a tick.
  // Inline: it times every event of the process.
  static TimePoint CoarseNow() noexcept;
  // True while a FakeClock is installed.
  static bool IsFake() noexcept;
};

namespace detail {

// What CoarseNow reads inline: whether a FakeClock is installed, and the
// kernel's clock_gettime (the vDSO's once the library is loaded).
MARLBASE_EXPORT extern std::atomic<bool> g_clockIsFake;
using ClockGettime = int (*)(clockid_t, timespec*);
MARLBASE_EXPORT extern ClockGettime g_coarseGettime;

// Lets a timed wait notice a fake clock's advance. On a fake clock, `wake`
// runs once on the timer thread when the clock reaches `deadline` (before the
// FakeClock::Advance that reaches it returns), unless cancelled first; on the
// steady clock it never runs. `wake` must only notify (it may not take a lock
// its waiter holds). Cancel, also run by the destructor, returns once `wake`
// is not running and will not run again.
class MARLBASE_EXPORT ClockWake {
 public:
  ClockWake(Clock::TimePoint deadline, std::function<void()> wake);
  ~ClockWake();
  ClockWake(const ClockWake&) = delete;
  ClockWake& operator=(const ClockWake&) = delete;
  void Cancel() noexcept;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// The steady-clock time for one real wait towards `deadline` (a Clock time):
// on the steady clock the deadline itself, no later than `slice` from now
// when `slice` is positive; on a fake clock a short real slice, after which
// the waiter looks at the clock again (a ClockWake ends it sooner).
MARLBASE_EXPORT std::chrono::steady_clock::time_point RealWaitUntil(Clock::TimePoint deadline,
                                                                    std::chrono::nanoseconds slice) noexcept;

}  // namespace detail

inline Clock::TimePoint Clock::CoarseNow() noexcept {
  if (detail::g_clockIsFake.load(std::memory_order_acquire)) return Now();
  // The steady clock is CLOCK_MONOTONIC; its coarse reading shares the epoch.
  timespec now;
  if (detail::g_coarseGettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return std::chrono::steady_clock::now();
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(now.tv_sec) +
                                                                   std::chrono::nanoseconds(now.tv_nsec)));
}

}  // namespace marl::base::threading
