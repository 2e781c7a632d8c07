// The one clock of the library: monotonic time, replaceable by a manual
// clock in tests. Advancing the manual clock wakes every registered waiter
// (open reactors, task queues) so that a loop sleeping until a timer
// re-checks it.
#pragma once

#include <cstdint>
#include <functional>

class CmClock {
 public:
  static int64_t NowMs();
  static int64_t NowUs();
  // The same clock at the kernel tick's resolution (a few milliseconds
  // behind NowUs at most), read in a few nanoseconds: for spans compared with
  // limits far longer than a tick. Manual in tests like NowUs.
  static int64_t CoarseNowUs();

  // Manual mode starts at the present monotonic time.
  static void SetManualForTesting(bool aManual);
  static bool IsManual();
  static void Advance(int64_t aMs);
  static void AdvanceUs(int64_t aUs);

  // Waiters are woken after every Advance; aKey identifies the registration.
  static void AddWaker(const void* aKey, std::function<void()> aWake);
  static void RemoveWaker(const void* aKey);
};
