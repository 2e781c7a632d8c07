#pragma once

// The real-time network threads of the streams and sessions: a plain thread
// whose end is announced through a framework promise, so that a stop called
// from a fiber suspends (the executor goes on running other tasks, among them
// one the ending thread may wait for) instead of blocking its executor, and
// only joins once the body has finished.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"

namespace marl::business::talk::media::audio {

class NetThread {
 public:
  NetThread() = default;
  ~NetThread();
  NetThread(const NetThread&) = delete;
  NetThread& operator=(const NetThread&) = delete;
  NetThread(NetThread&& other) noexcept = default;

  // Starts `body` on a new thread unless one runs. Throws std::system_error
  // "thread constructor failed" when the system refuses the thread.
  void Start(std::function<void()> body);
  // Waits for the body's end (fiber-aware), then joins. Nothing without a
  // thread; the caller first wakes the body (closes its queue). From the
  // thread itself it only detaches.
  void Stop();
  bool Running() const { return m_thread.joinable(); }
  // Moves the thread (if any) out, leaving this one without. An owner takes
  // it under its lock and stops it after the unlock: a lock held across the
  // fiber wait would block the executor for a second stopper on it, and the
  // first waiter could then never resume. The second finds no thread.
  NetThread Take();

 private:
  std::thread m_thread;
  std::shared_ptr<marl::base::threading::Promise<void>> m_ended;
};

// Asks SCHED_RR for the calling thread and names it. Logs "{kind} thread is
// SCHED_RR." or "{kind} thread is set to SCHED_RR."; a refusal once per kind
// in the process at info: "{kind} thread keeps its policy: {reason}".
void EnterNetThread(marl::base::log::Logger& logger, const std::string& kind, const std::string& threadName);

}  // namespace marl::business::talk::media::audio
