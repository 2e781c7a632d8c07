/*
 * Runs work on shared logic, callback and worker executors and lets fibers wait while their thread
 * serves other jobs. Where a caller expects an answer, the post carries a second function that
 * reports the unfinished-task result if the job is dropped. Waits loop on a flag or on Clock and,
 * on executor threads, can wake at intervals to look for a stop. The executors live in one
 * mutex-guarded record: the getters fill empty slots, CreateGlobalExecutors also replaces stopped
 * ones, and DestroyGlobalExecutors leaves stopped ones in place.
 */
#include "marl/base/threading/fiber.h"

#include <boost/fiber/all.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

#include "executor_registry.h"
#include "global_executors.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/stack_switcher.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace marl::base::threading {

namespace {

constexpr const char* kFiberTag = "marl.base.fiber";

// One-shot gate: m_resumed goes from false to true and is not reset, so a Resume that comes before
// the wait makes the wait return at once. With m_endsOnStop set, a wait on an executor thread ends
// by exception when the executor is stopping.
class StackSwitcherImpl final : public StackSwitcher {
 public:
  explicit StackSwitcherImpl(bool endsOnStop) : m_endsOnStop(endsOnStop) {}

  void Wait() override {
    std::unique_lock<boost::fibers::mutex> lock(m_mutex);
    while (!m_resumed) {
      if (m_endsOnStop && detail::OnExecutorThread()) {
        detail::ThrowIfExecutorStopping();
        // A stop does not notify m_wake, so the wait is cut into slices and the stop is checked
        // again before the next one.
        m_wake.wait_for(lock, detail::kStopPollInterval);
      } else {
        m_wake.wait(lock);
      }
      detail::NoteFiberResumed();
    }
  }

  bool WaitFor(std::chrono::nanoseconds timeout) override {
    const auto deadline = Clock::Now() + timeout;
    detail::ClockWake wake(deadline, [this] { m_wake.notify_all(); });
    const bool endsOnStop = m_endsOnStop && detail::OnExecutorThread();
    std::unique_lock<boost::fibers::mutex> lock(m_mutex);
    while (!m_resumed) {
      // The loop tests m_resumed before the deadline, so a Resume that lands just as time runs out
      // still gives true. A zero or negative timeout gives false unless Resume already ran.
      if (Clock::Now() >= deadline) return false;
      if (endsOnStop) detail::ThrowIfExecutorStopping();
      m_wake.wait_until(lock, detail::RealWaitUntil(deadline, endsOnStop ? detail::kStopPollInterval
                                                                           : std::chrono::nanoseconds(0)));
      detail::NoteFiberResumed();
    }
    return true;
  }

  void Resume() override {
    // Notified after the lock is released: a waiter woken while the lock
    // were still held would block on it again (or spin on the fiber mutex's
    // own lock while this thread is descheduled). The caller keeps the
    // switcher alive until Resume returns, as every owner here does.
    {
      std::lock_guard<boost::fibers::mutex> lock(m_mutex);
      m_resumed = true;
    }
    m_wake.notify_all();
  }

 private:
  const bool m_endsOnStop;
  boost::fibers::mutex m_mutex;
  boost::fibers::condition_variable m_wake;
  bool m_resumed = false;
};

struct Globals {
  std::mutex mutex;
  std::shared_ptr<Executor> logic;
  std::shared_ptr<Executor> callback;
  std::shared_ptr<Executor> worker;
};

Globals& GetGlobals() {
  static auto* globals = new Globals;  // never destroyed: used at exit
  return *globals;
}

// hardware_concurrency may answer 0 when the count is unknown, which becomes 2 threads; 4 stays 4
// and 16 becomes 8.
int WorkerThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware, 2u, 8u));
}

// Answers the executor in `slot`, making it when there is none.
std::shared_ptr<Executor> GetOrMake(std::shared_ptr<Executor> Globals::*slot, const char* name, int threads) {
  auto& globals = GetGlobals();
  std::lock_guard<std::mutex> lock(globals.mutex);
  auto& executor = globals.*slot;
  // A stopped executor still counts as present here; CreateGlobalExecutors is what replaces it.
  if (!executor) executor = std::make_shared<ThreadPoolExecutor>(name, threads);
  return executor;
}

exception::MarlException Unfinished() {
  return exception::MarlException(result::kUnfinishedTaskText, result::kUnfinishedTask);
}

}  // namespace

std::shared_ptr<StackSwitcher> CreateStackSwitcher() { return std::make_shared<StackSwitcherImpl>(true); }

namespace detail {

void CreateGlobalExecutors() {
  auto& globals = GetGlobals();
  std::lock_guard<std::mutex> lock(globals.mutex);
  auto fresh = [](std::shared_ptr<Executor>& executor, const char* name, int threads) {
    // A running executor is kept, so a repeated call does not disturb its queued jobs.
    if (!executor || executor->Stopped()) executor = std::make_shared<ThreadPoolExecutor>(name, threads);
  };
  fresh(globals.logic, "marl.logic", 1);
  fresh(globals.callback, "marl.callback", 1);
  fresh(globals.worker, "marl.worker", WorkerThreads());
}

void DestroyGlobalExecutors() {
  auto& globals = GetGlobals();
  {
    std::lock_guard<std::mutex> lock(globals.mutex);
    // Stopped placeholders keep later posts from making new threads.
    auto stopped = [](std::shared_ptr<Executor>& executor, const char* name) {
      if (!executor) executor = std::make_shared<ThreadPoolExecutor>(name, 1);
    };
    stopped(globals.logic, "marl.logic");
    stopped(globals.callback, "marl.callback");
    stopped(globals.worker, "marl.worker");
  }
  // Runs after the lock is released: a job being joined may still call a getter, which takes the
  // same mutex, and the join would then wait on it for ever.
  StopAllExecutors();
}

// Posts the task and returns once it has ended, rethrowing what it raised through the future. A
// dropped job or a null executor surfaces as the unfinished-task exception instead.
void RunAndWait(std::function<void()> task, const std::shared_ptr<Executor>& executor, const std::string& name,
                const char* context) {
  if (!executor) throw Unfinished();
  struct State {
    std::promise<void> promise;
    // With false, a stop does not end this wait early: the caller stays until the job has ended or
    // been dropped, so a task may refer to the caller's locals.
    StackSwitcherImpl switcher{false};
  };
  // Shared with the job, because the caller can wake and return while the job's thread is still
  // inside Resume.
  auto state = std::make_shared<State>();
  auto future = state->promise.get_future();
  std::string where = context;
  executor->Post(
      [state, task = std::move(task), where] {
        try {
          task();
          // The promise is set before Resume, so a woken fiber finds the future ready and get()
          // does not block its thread.
          state->promise.set_value();
        } catch (...) {
          exception::detail::HandleExceptionInfo(std::current_exception(), where, kFiberTag);
          state->promise.set_exception(std::current_exception());
        }
        state->switcher.Resume();
      },
      name,
      [state] {
        state->promise.set_exception(std::make_exception_ptr(Unfinished()));
        state->switcher.Resume();
      });
  // A fiber suspends so that its thread runs other jobs meanwhile; a plain
  // thread runs no fibers and blocks on the future alone.
  if (OnExecutorThread()) state->switcher.Wait();
  future.get();
}

void PostAnswer(const std::shared_ptr<Executor>& executor, const std::string& name, std::function<void()> answer,
                std::function<void()> dropped) {
  if (!executor) {
    if (dropped) dropped();
    return;
  }
  try {
    // Passes a copy of dropped, since the catch below still needs it if Post throws.
    executor->Post(std::move(answer), name, dropped);
  } catch (...) {
    exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Async callback task raise", kFiberTag);
    if (dropped) dropped();
  }
}

}  // namespace detail

std::shared_ptr<Executor> Fiber::GetLogicExecutor() { return GetOrMake(&Globals::logic, "marl.logic", 1); }
std::shared_ptr<Executor> Fiber::GetCallbackExecutor() { return GetOrMake(&Globals::callback, "marl.callback", 1); }
std::shared_ptr<Executor> Fiber::GetWorkerExecutor() {
  return GetOrMake(&Globals::worker, "marl.worker", WorkerThreads());
}

// Turns a failure to create the executor into nullptr, which the Async overload with a callback
// then reports as a dropped task.
std::shared_ptr<Executor> Fiber::GetLogicExecutorNoexcept() noexcept {
  try {
    return GetLogicExecutor();
  } catch (...) {
    return nullptr;
  }
}
std::shared_ptr<Executor> Fiber::GetCallbackExecutorNoexcept() noexcept {
  try {
    return GetCallbackExecutor();
  } catch (...) {
    return nullptr;
  }
}
std::shared_ptr<Executor> Fiber::GetWorkerExecutorNoexcept() noexcept {
  try {
    return GetWorkerExecutor();
  } catch (...) {
    return nullptr;
  }
}

// No drop handler goes with this post, so a job discarded at a stop is not reported to the caller;
// an exception from Post does reach the caller.
void Fiber::Async(std::function<void()> task, const std::shared_ptr<Executor>& executor, const std::string& name) {
  if (!executor) {
    log::LogManager::GetCommonLogger(kFiberTag)->Warn("Fiber::Async without executor, task:[{}] dropped", name);
    return;
  }
  executor->Post(std::move(task), name);
}

// Runs the task on the logic executor, then hands its code and message to callbackExecutor, or
// answers directly on the logic thread when that is null. The answer object is shared because the
// job and its drop handler both need the callback.
void Fiber::Async(std::function<void()> task, std::function<void(int, const std::string&)> callback,
                  const std::string& name, std::shared_ptr<Executor> callbackExecutor) {
  auto answer = std::make_shared<const detail::AsyncAnswer<>>(detail::AsyncAnswer<>{std::move(callback), name});
  std::function<void()> dropped = [answer] { (*answer)(result::kUnfinishedTask, result::kUnfinishedTaskText); };
  auto job = [task = std::move(task), answer, dropped, callbackExecutor = std::move(callbackExecutor)]() mutable {
    int code = result::kSuccess;
    std::string message;
    try {
      // An empty task is raised inside the try, so it reaches the callback as an error code like
      // any other failure.
      if (!task) throw std::bad_function_call();
      task();
    } catch (...) {
      auto info = exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Async task raise",
                                                         kFiberTag);
      code = info.Code();
      message = info.what();
    }
    if (!callbackExecutor) {
      (*answer)(code, message);
      return;
    }
    detail::PostAnswer(callbackExecutor, answer->name,
                       [answer, code, message = std::move(message)] { (*answer)(code, message); },
                       std::move(dropped));
  };
  detail::PostAnswer(GetLogicExecutorNoexcept(), answer->name, std::move(job), std::move(dropped));
}

void Fiber::SleepFor(std::chrono::nanoseconds duration) {
  const auto deadline = Clock::Now() + duration;
  const bool onExecutor = detail::OnExecutorThread();
  boost::fibers::mutex mutex;
  boost::fibers::condition_variable wakeUp;
  // Declared after wakeUp, which its function refers to, so that it is destroyed first.
  detail::ClockWake wake(deadline, [&wakeUp] { wakeUp.notify_all(); });
  std::unique_lock<boost::fibers::mutex> lock(mutex);
  for (;;) {
    // Checked before the deadline, so even a zero-length sleep on a stopping executor throws
    // instead of returning.
    if (onExecutor) detail::ThrowIfExecutorStopping();
    if (Clock::Now() >= deadline) return;
    wakeUp.wait_until(lock, detail::RealWaitUntil(deadline, onExecutor ? detail::kStopPollInterval
                                                                       : std::chrono::nanoseconds(0)));
    detail::NoteFiberResumed();
  }
}

// Copies the arguments into the job, so the caller's vector may go away after the call. With a
// null executor the unfinished-task answer is given on the calling thread, before this returns.
void Fiber::InvokeAsyncApi(const ApiTask& task, const std::vector<Any>& arguments, const ApiAnswer& answer,
                           const std::shared_ptr<Executor>& executor, const std::string& name) {
  auto dropped = [answer] {
    if (answer) answer(result::kUnfinishedTask, result::kUnfinishedTaskText, std::string(), Any());
  };
  if (!executor) {
    dropped();
    return;
  }
  executor->Post(
      [task, args = arguments, answer]() mutable {
        int code = result::kSuccess;
        std::string message;
        Any value;
        try {
          if (!task) throw std::bad_function_call();
          value = task(args);
        } catch (...) {
          auto info = exception::detail::HandleExceptionInfo(std::current_exception(),
                                                             "Fiber::InvokeAsyncApi task raise", kFiberTag);
          code = info.Code();
          message = info.what();
          value.Destroy();
        }
        // Called outside the try, so an exception raised by the answer itself does not lead to a
        // second answer.
        if (answer) answer(code, message, std::string(), value);
      },
      name, dropped);
}

Fiber::ApiAnswer Fiber::GetCallback(std::function<void(int, const std::string&)> callback) {
  return [callback = std::move(callback)](int code, const std::string& message, const std::string&, const Any&) {
    if (callback) callback(code, message);
  };
}

}  // namespace marl::base::threading
