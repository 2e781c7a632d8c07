#pragma once

#include <condition_variable>
#include <mutex>

#include "rtckit/rtckit_export.h"

namespace rtc {

// A waitable flag. Auto-reset by default: a successful Wait consumes the
// signal, so one Set releases one waiter. Thread-safe.
class RTCKIT_EXPORT Event {
 public:
  static constexpr int kForever = -1;

  Event() : Event(false, false) {}
  Event(bool manual_reset, bool initially_signaled)
      : is_manual_reset_(manual_reset), event_status_(initially_signaled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();

  // Waits at most `give_up_after_ms` (kForever: without limit) for the event
  // to be signalled. Answers true when it was.
  bool Wait(int give_up_after_ms);

 private:
  const bool is_manual_reset_;
  bool event_status_;
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace rtc
