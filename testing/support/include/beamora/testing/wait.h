#pragma once
// Waiting in tests for something another thread does, with a limit.

#include <chrono>
#include <cstdio>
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

// For an upper bound on what a real peer or toolkit does on real time, which
// only catches a hang: prints "measured <what>: <n> ms" (the figure a loaded
// machine shows) and answers the real time since `since`.
inline std::chrono::steady_clock::duration Measured(const char* what, std::chrono::steady_clock::time_point since) {
  const auto span = std::chrono::steady_clock::now() - since;
  std::printf("measured %s: %lld ms\n", what,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
  return span;
}

// For a stream that must end: true once `count` (what arrived so far) did
// not change for `quiet`, false when it kept changing for `limit`.
inline bool FallsSilent(const std::function<long long()>& count, std::chrono::milliseconds quiet,
                        std::chrono::milliseconds limit = kDefaultWaitLimit) {
  long long last = count();
  auto since = std::chrono::steady_clock::now();
  return WaitUntil(
      [&] {
        const long long now = count();
        if (now != last) {
          last = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= quiet;
      },
      limit);
}

}  // namespace beamora::testing
