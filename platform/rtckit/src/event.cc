/*
 * Implements a waitable flag on a mutex and condition variable.
 */
#include "rtckit/rtc_base/event.h"

#include <chrono>

namespace rtc {

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = true;
  // All waiters wake, but with automatic reset the first to get the mutex clears the flag and the
  // others wait on.
  cond_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = false;
}

bool Event::Wait(int give_up_after_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto signalled = [this] { return event_status_; };
  bool ok;
  if (give_up_after_ms == kForever || give_up_after_ms < 0) {
    cond_.wait(lock, signalled);
    ok = true;
  } else {
    ok = cond_.wait_for(lock, std::chrono::milliseconds(give_up_after_ms), signalled);
  }
  // A timed-out wait leaves the flag alone.
  if (ok && !is_manual_reset_) event_status_ = false;
  return ok;
}

}  // namespace rtc
