/*
 * Polls a condition on the calling thread until it holds or the limit passes, with an optional
 * pump run between looks.
 */
#include "beamora/testing/wait.h"

#include <condition_variable>
#include <mutex>

namespace beamora::testing {

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
               const std::function<void()>& pump) {
  constexpr std::chrono::milliseconds kLook{1};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::mutex mutex;
  std::condition_variable never;
  for (;;) {
    if (predicate()) return true;
    const auto now = std::chrono::steady_clock::now();
    // One last look, so a predicate that came true during the final sleep still counts.
    if (now >= deadline) return predicate();
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Nobody notifies this condition variable; it serves as a sleep of at most 1 ms that does
      // not pass the deadline.
      never.wait_until(lock, std::min(deadline, now + kLook));
    }
    if (pump) pump();
  }
}

}  // namespace beamora::testing
