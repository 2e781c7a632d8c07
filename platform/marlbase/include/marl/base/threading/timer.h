#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/task.h"

namespace marl::base::threading {

// A timer on the framework's timer thread, which keeps one steady-clock heap
// and posts each due run to the timer's executor as a job named after the
// timer. Every method is thread-safe.
// - Start arms the timer from now: the task runs after the delay, then every
//   interval; an interval of 0 runs it once per Start. Start on an armed
//   timer re-arms it from now.
// - Stop disarms it; a run already posted but not yet begun does nothing, so
//   no run begins after Stop has returned. A run in progress is not waited for.
// - SetDelay, SetInterval and SetTask apply from the next Start (SetTask
//   also to the runs after it). Destroying a timer stops it.
// Without a task, a due run does nothing.
class MARLBASE_EXPORT Timer {
 public:
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start();
  void Stop();
  bool Started() const;

  void SetTask(std::shared_ptr<Task> task);
  void SetTask(const SimpleTask& task);
  void SetDelay(std::chrono::nanoseconds delay);
  void SetInterval(std::chrono::nanoseconds interval);

  const std::string& Name() const;

  struct State;

 protected:
  Timer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
        std::chrono::nanoseconds interval, std::string name);

 private:
  std::shared_ptr<State> m_state;
};

class MARLBASE_EXPORT SteadyTimer final : public Timer {
 public:
  // First run after `delay`, then every `interval` (0: once per Start).
  SteadyTimer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
              std::chrono::nanoseconds interval, std::string name);
  SteadyTimer(const SimpleTask& task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
              std::chrono::nanoseconds interval, std::string name);
  // Runs once per `period` from Start (first run after one period).
  SteadyTimer(std::shared_ptr<Task> task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds period,
              std::string name);
  SteadyTimer(const SimpleTask& task, std::shared_ptr<Executor> executor, std::chrono::nanoseconds period,
              std::string name);
  // Without a task yet (SetTask).
  SteadyTimer(std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
              std::string name);
  ~SteadyTimer() override;
};

}  // namespace marl::base::threading
