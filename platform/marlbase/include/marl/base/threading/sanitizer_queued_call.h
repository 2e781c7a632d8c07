#pragma once

#include <utility>

#include "marl/base/threading/sanitizer_order.h"

namespace marl::base::threading {

// A call handed to another thread through a queue ThreadSanitizer cannot see
// (Qt's queued and blocking-queued calls): each move releases it at its new
// address, the last one into the queue; its call acquires it there without
// reading it first and releases it at its end, for its destruction, which
// acquires it on whichever thread drops the queue's last reference. With a
// `done` key, the end of its call releases that key too, for a caller that
// waited for the call and acquires it.
template <typename Call>
class SanitizerQueuedCall {
 public:
  explicit SanitizerQueuedCall(Call call, void* done = nullptr) : m_call(std::move(call)), m_done(done) {}
  SanitizerQueuedCall(SanitizerQueuedCall&& other) noexcept : m_call(std::move(other.m_call)), m_done(other.m_done) {
    SanitizerRelease(this);
  }
  SanitizerQueuedCall& operator=(SanitizerQueuedCall&&) = delete;
  ~SanitizerQueuedCall() { SanitizerAcquire(this); }

  void operator()() {
    SanitizerAcquire(this);
    m_call();
    SanitizerRelease(this);
    if (m_done) SanitizerRelease(m_done);
  }

 private:
  Call m_call;
  void* m_done;
};

}  // namespace marl::base::threading
