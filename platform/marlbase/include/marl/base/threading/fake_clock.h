#pragma once

#include <chrono>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/clock.h"

namespace marl::base::threading {

// A clock for tests that moves only when told. Constructing one makes it the
// framework's Clock (one at a time: a second one throws std::logic_error),
// starting at the steady clock's present reading, so timers armed before go
// on counting from where they were; destroying it puts the steady clock back.
// Waits begun before it was installed keep waiting on real time.
class MARLBASE_EXPORT FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  Clock::TimePoint Now() const noexcept;

  // How many timed waits (Fiber::SleepFor, the waits with a limit) are
  // waiting for this clock now: a test waits for its count before advancing,
  // so that the wait under test has read the clock.
  int PendingWaits() const noexcept;

  // Moves the clock forward by `step` (nothing for a step <= 0), stopping at
  // every due time on the way in due order (equal due times in arming order):
  // there each due timer posts its run to its executor (a periodic timer once
  // per interval passed) and each due timed wait is woken. Returns when all of
  // that is done and the clock reads the old time + `step`. The posted runs and
  // woken waiters then go on on their own threads: a test waits for their
  // effect (for example by draining a one-thread executor, or WaitUntil).
  // Timers armed by those runs count from the time they read then.
  void Advance(std::chrono::nanoseconds step);
};

}  // namespace marl::base::threading
