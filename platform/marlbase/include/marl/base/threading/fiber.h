#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "marl/any.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/marlbase_export.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/executor.h"
#include "marl/base/timeout_monitor/api_monitor.h"

namespace marl::base::threading {

namespace detail {
// Runs `task` on `executor` and waits for it (a fiber suspends, a plain thread
// blocks) until it has run or been dropped. An exception of the task is
// reported once with `context` under "marl.base.fiber" and rethrown here; a
// dropped task (or a null executor) throws MarlException 900599
// "unfinished task handle!". The wait itself is not ended by a stopping
// executor: the task may refer to the waiter's stack, so the wait lasts until
// the task is over.
MARLBASE_EXPORT void RunAndWait(std::function<void()> task, const std::shared_ptr<Executor>& executor,
                                const std::string& name, const char* context);
// Posts `answer` to `executor`; when the executor drops it, is null, or the
// post fails, `dropped` runs on the current thread instead.
MARLBASE_EXPORT void PostAnswer(const std::shared_ptr<Executor>& executor, const std::string& name,
                                std::function<void()> answer, std::function<void()> dropped);
}  // namespace detail

// The framework's fiber services. Executors are made on first use and live
// until Entry2::Destroy (which stops them) or process exit; after a Destroy the
// getters answer the stopped executors until the next Entry2::Create.
class MARLBASE_EXPORT Fiber {
 public:
  using ApiTask = std::function<Any(std::vector<Any>&)>;
  using ApiAnswer = std::function<void(int, const std::string&, const std::string&, const Any&)>;

  // One thread: runs every API task and module operation, one job at a time
  // in posting order (a job that waits lets the next one start).
  static std::shared_ptr<Executor> GetLogicExecutor();
  // One thread: delivers observer notifications.
  static std::shared_ptr<Executor> GetCallbackExecutor();
  // A pool for blocking work; its jobs run in parallel.
  static std::shared_ptr<Executor> GetWorkerExecutor();
  // The same, answering an empty pointer instead of throwing.
  static std::shared_ptr<Executor> GetLogicExecutorNoexcept() noexcept;
  static std::shared_ptr<Executor> GetCallbackExecutorNoexcept() noexcept;
  static std::shared_ptr<Executor> GetWorkerExecutorNoexcept() noexcept;

  // Posts `task` under `name` and returns. A null executor drops the task
  // (logged under "marl.base.fiber").
  static void Async(std::function<void()> task, const std::shared_ptr<Executor>& executor, const std::string& name);

  // Runs `task` as a job on the logic executor (whatever executor is passed),
  // then posts the answer under the same name to `callbackExecutor`, where
  // `callback` (when not empty) is called once under
  // ApiMonitor("marl.api.callback", name, 10 ms) with:
  //   900200, "" and the task's value             when the task returns;
  //   the code and text HandleExceptionInfo gives  when it throws (reported as
  //   and a value-initialised T                    "Fiber::Async task raise",
  //                                                "marl.base.fiber").
  // A task dropped unrun, or an answer the callback executor drops, calls the
  // callback with 900599 "unfinished task handle!" on the dropping thread, so
  // a waiting caller is always answered. A failing post of the answer is
  // reported as "Fiber::Async callback task raise". A null callback executor
  // calls the callback in the task's job. Nothing is caught around the callback.
  template <typename T>
    requires(!std::is_void_v<T>)
  static void Async(std::function<T()> task, std::function<void(int, const std::string&, T)> callback,
                    const std::string& name, std::shared_ptr<Executor> callbackExecutor);
  static void Async(std::function<void()> task, std::function<void(int, const std::string&)> callback,
                    const std::string& name, std::shared_ptr<Executor> callbackExecutor);

  // Runs `task` on `executor` and waits for its end: a fiber suspends (its
  // thread runs other jobs), a plain thread blocks. Answers the task's value.
  // An exception of the task is reported once ("Fiber::Await task raise",
  // "marl.base.fiber") and rethrown here; a dropped task throws MarlException
  // 900599 "unfinished task handle!". Awaiting from a job of a strand a task
  // posted to that same strand never ends (the strand is held by the waiter).
  template <typename F>
  static auto Await(F&& task, const std::shared_ptr<Executor>& executor, const std::string& name)
      -> std::invoke_result_t<F&> {
    return Run(std::forward<F>(task), executor, name, "Fiber::Await task raise");
  }
  // The same for plain threads outside the framework ("Fiber::Sync task raise").
  template <typename F>
  static auto Sync(F&& task, const std::shared_ptr<Executor>& executor, const std::string& name)
      -> std::invoke_result_t<F&> {
    return Run(std::forward<F>(task), executor, name, "Fiber::Sync task raise");
  }

  // Suspends the calling fiber (blocks a plain thread) for `duration`. On a
  // stopping executor it ends early with MarlException 900599.
  static void SleepFor(std::chrono::nanoseconds duration);

  // Keeps copies of everything and returns at once. Runs task(copy of
  // arguments) once as a job on `executor`, then calls `answer` in the same
  // job with 900200, "", "" and the result, or with the thrown exception's
  // code and text (HandleExceptionInfo, "Fiber::InvokeAsyncApi task raise",
  // "marl.base.fiber") and an empty Any. A dropped job, or a null executor,
  // answers 900599 "unfinished task handle!" on the dropping (calling) thread.
  static void InvokeAsyncApi(const ApiTask& task, const std::vector<Any>& arguments, const ApiAnswer& answer,
                             const std::shared_ptr<Executor>& executor, const std::string& name);

  // Adapts a (code, message) callback to the answer form; the second string
  // and the value are dropped. An empty callback makes an answer that does nothing.
  static ApiAnswer GetCallback(std::function<void(int, const std::string&)> callback);
  // The typed form: the value is the T held by the answer's Any, or a
  // value-initialised T when the Any is empty.
  template <typename T>
  static ApiAnswer GetCallback(std::function<void(int, const std::string&, T)> callback) {
    return [callback = std::move(callback)](int code, const std::string& message, const std::string&,
                                            const Any& value) {
      if (!callback) return;
      if (value) {
        callback(code, message, value.Get<T>());
      } else {
        callback(code, message, T{});
      }
    };
  }

 private:
  template <typename F>
  static auto Run(F&& task, const std::shared_ptr<Executor>& executor, const std::string& name, const char* context)
      -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      detail::RunAndWait([&task] { task(); }, executor, name, context);
    } else {
      std::optional<R> result;
      detail::RunAndWait([&task, &result] { result.emplace(task()); }, executor, name, context);
      return std::move(*result);
    }
  }
};

namespace detail {
// The callback of one Fiber::Async call with its name, shared by the job, the
// answer and the drop handler instead of copied into each.
template <typename... Args>
struct AsyncAnswer {
  std::function<void(int, const std::string&, Args...)> callback;
  std::string name;

  void operator()(int code, const std::string& message, Args... args) const {
    timeout_monitor::ApiMonitor monitor("marl.api.callback", name, std::chrono::milliseconds(10));
    if (callback) callback(code, message, std::move(args)...);
  }
};
}  // namespace detail

template <typename T>
  requires(!std::is_void_v<T>)
void Fiber::Async(std::function<T()> task, std::function<void(int, const std::string&, T)> callback,
                  const std::string& name, std::shared_ptr<Executor> callbackExecutor) {
  using exception::MarlException;
  auto answer = std::make_shared<const detail::AsyncAnswer<T>>(detail::AsyncAnswer<T>{std::move(callback), name});
  std::function<void()> dropped = [answer] { (*answer)(result::kUnfinishedTask, result::kUnfinishedTaskText, T{}); };
  auto job = [task = std::move(task), answer, dropped, callbackExecutor = std::move(callbackExecutor)]() mutable {
    int code = result::kSuccess;
    std::string message;
    T value{};
    try {
      if (!task) throw std::bad_function_call();
      value = task();
    } catch (...) {
      auto info = exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Async task raise",
                                                         "marl.base.fiber");
      code = info.Code();
      message = info.what();
      value = T{};
    }
    if (!callbackExecutor) {
      (*answer)(code, message, std::move(value));
      return;
    }
    detail::PostAnswer(callbackExecutor, answer->name,
                       [answer, code, message = std::move(message), value = std::move(value)]() mutable {
                         (*answer)(code, message, std::move(value));
                       },
                       std::move(dropped));
  };
  detail::PostAnswer(GetLogicExecutorNoexcept(), answer->name, std::move(job), std::move(dropped));
}

}  // namespace marl::base::threading
