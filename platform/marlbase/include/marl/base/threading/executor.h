#pragma once

#include <functional>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::threading {

// A queue of named jobs. Every job of a framework executor runs as a fiber on
// one of the executor's threads and stays on that thread: a job that waits in
// a framework primitive (Promise, Fiber::Await, Fiber::SleepFor, FiberMutex,
// FiberConditionVariable) suspends its fiber and the thread starts the next
// job meanwhile. Plain threads block in the same primitives.
//
// Contract of every executor:
// - Post never runs the job on the calling thread. Jobs start in posting
//   order (on a one-thread executor or a strand, one after the other).
// - Each posted job either runs once, or is dropped unrun (the executor was
//   stopped before it started): then its drop handler runs once, on the thread
//   that dropped it (the one calling Stop, or the poster when the executor had
//   already stopped). Both job and drop handler are released afterwards.
// - No exception escaping a job or a drop handler ends the process: the
//   executor catches it and logs it under "marl.base.threading".
// - Stop drops the queued jobs; thread pools also end the waits of their
//   suspended fibers within 50 ms (a framework wait on a stopping executor
//   throws MarlException 900599 "unfinished task handle!"; Fiber::Await is the
//   exception: it lasts until its task is over or dropped) and join their
//   threads. A thread still busy after 5 s (a job blocked outside the
//   framework's primitives) is detached with a warning instead; the
//   process's exit waits up to 30 s more for such threads to end.
class MARLBASE_EXPORT Executor {
 public:
  using Job = std::function<void()>;

  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `job` under `name`; answers false when the executor had stopped
  // (the drop handler has then already run on the calling thread).
  virtual bool Post(Job job, const std::string& name, Job dropHandler = {}) = 0;

  // Drops what is queued and refuses later posts. Idempotent. May be called
  // from any thread, one of the executor's own included (its thread is then
  // detached instead of joined).
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;

  const std::string& Name() const { return m_name; }

 protected:
  explicit Executor(std::string name);

 private:
  std::string m_name;
};

}  // namespace marl::base::threading
