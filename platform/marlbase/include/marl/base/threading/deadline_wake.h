#pragma once
// A wake at a steady-clock deadline for waits that block without a limit of
// their own: one shared thread holds every pending deadline and sleeps towards
// the earliest, so a wait that ends before its deadline (the common case)
// arms and cancels no kernel timer.

#include <chrono>
#include <functional>
#include <map>

#include "marl/base/marlbase_export.h"

namespace marl::base::threading::detail {

class MARLBASE_EXPORT DeadlineWake {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `wake` runs once on the shared thread when the steady clock reaches
  // `deadline`, unless cancelled first. It must only notify: it runs with the
  // thread's own lock held, so it may take no lock held while a DeadlineWake
  // is made or cancelled.
  DeadlineWake(TimePoint deadline, std::function<void()> wake);
  // Cancels: returns once `wake` is not running and will not run.
  ~DeadlineWake();
  DeadlineWake(const DeadlineWake&) = delete;
  DeadlineWake& operator=(const DeadlineWake&) = delete;

  // False when the shared thread has ended (process exit) and `wake` never
  // runs: the waiter then keeps its own limit.
  bool Armed() const { return m_armed; }

 private:
  friend class DeadlineThread;
  std::function<void()> m_wake;
  std::multimap<TimePoint, DeadlineWake*>::iterator m_entry;
  bool m_pending = false;
  bool m_armed = false;
};

}  // namespace marl::base::threading::detail
