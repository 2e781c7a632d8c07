#pragma once
// Waiting in tests for something another thread does, with a limit.

#include <chrono>
#include <functional>

namespace beamora::testing {

// How long a test waits by default for what a real peer or thread does.
inline constexpr std::chrono::milliseconds kDefaultWaitLimit{5000};

// Answers true as soon as `predicate` holds, false when `limit` (real time)
// passed first. Between looks the calling thread waits on a condition for a
// millisecond and then runs `pump` (nothing by default; an event-loop test
// passes the call that processes its events). `predicate` and `pump` run on
// the calling thread.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = kDefaultWaitLimit,
               const std::function<void()>& pump = {});

// For what must not happen on real time (a peer, a socket, a thread of a
// toolkit that does not read the framework's clock): true when `predicate`
// stayed false for the whole `span`, false as soon as it holds. Rules that
// run on framework timers are tested on FakeClock instead.
inline bool StaysFalse(const std::function<bool()>& predicate, std::chrono::milliseconds span,
                       const std::function<void()>& pump = {}) {
  return !WaitUntil(predicate, span, pump);
}

}  // namespace beamora::testing
