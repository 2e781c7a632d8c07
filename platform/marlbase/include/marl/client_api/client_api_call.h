#pragma once

// The two call shapes of a module's client API, each written once: the
// asynchronous frame of an API method and the synchronous frame of an
// exported function. An operation is named by its member pointer in the
// module interface, from which the module type, the value type, the callback
// type and the argument copies are derived, so the compiler checks every
// declaration against the interface. Nothing here is specific to one module:
// the tag, the names, the answering executor, the frame fault hook and the
// limit of the bounded waits (see limit_hook.h) come from the caller.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/deadline_wake.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/timeout_monitor/api_monitor.h"
#include "marl/response.h"

namespace marl::client_api {

inline constexpr std::chrono::milliseconds kMethodThreshold{10};
inline constexpr std::chrono::milliseconds kUnlimitedThreshold{50};
inline constexpr std::chrono::milliseconds kLimitedThreshold{10};
inline constexpr std::chrono::seconds kDefaultSyncCallLimit{5};
inline constexpr char kExecutorThreadText[] = "Sync call on framework executor thread";

template <typename R>
struct ResultShape {
  using Callback = std::function<void(int, const std::string&, R)>;
  using Value = R;
  using Invoker = ResponseInvoker<R>;
};
template <>
struct ResultShape<void> {
  using Callback = std::function<void(int, const std::string&)>;
  using Value = EmptyData;
  using Invoker = ResponseInvoker<>;
};

template <auto Operation>
struct OperationTraits;

template <typename M, typename R, typename... P, R (M::*Operation)(P...)>
struct OperationTraits<Operation> : ResultShape<R> {
  using Module = M;
  using Result = R;
  // What the task keeps: texts, vectors and records whole.
  using Arguments = std::tuple<std::decay_t<P>...>;
};

template <auto Operation>
using CallbackOf = typename OperationTraits<Operation>::Callback;
template <auto Operation>
using ValueOf = typename OperationTraits<Operation>::Value;

enum class AnswerOn { kLogicExecutor, kCallbackExecutor };

// What names one method's frame.
struct MethodFrame {
  const char* tag;      // logger and monitor tag
  const char* name;     // monitor and task name
  const char* context;  // text for the exception handler
  AnswerOn answerOn;
  bool fail;  // test hook: the frame fails as an allocation would
  // Where the task runs: the logic executor (answered on `answerOn`), or the
  // callback executor, which then answers in the same job.
  enum class TaskOn { kLogicExecutor, kCallbackExecutor } taskOn = TaskOn::kLogicExecutor;
};

// Runs `task` as one job on `executor` and answers `callback` (when it has a
// target) in the same job: 900200 and the value, or the code and text of the
// task's exception ("Fiber::Async task raise", "marl.base.fiber") and a
// value-initialised value. A dropped job, or a missing executor, answers
// 900599 "unfinished task handle!" on the dropping thread.
template <typename R, typename Callback>
void PostTaskAndAnswer(std::function<R()> task, const Callback& callback, const std::string& name,
                       const std::shared_ptr<base::threading::Executor>& executor) {
  using Value = typename ResultShape<R>::Value;
  auto answer = [callback, name](int code, const std::string& message, Value value) {
    base::timeout_monitor::ApiMonitor monitor("marl.api.callback", name, kMethodThreshold);
    if (!callback) return;
    if constexpr (std::is_void_v<R>) {
      callback(code, message);
    } else {
      callback(code, message, std::move(value));
    }
  };
  auto dropped = [answer] { answer(base::result::kUnfinishedTask, base::result::kUnfinishedTaskText, Value{}); };
  auto job = [task = std::move(task), answer] {
    int code = base::result::kSuccess;
    std::string message;
    Value value{};
    try {
      if constexpr (std::is_void_v<R>) {
        task();
      } else {
        value = task();
      }
    } catch (...) {
      auto info = base::exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Async task raise",
                                                               "marl.base.fiber");
      code = info.Code();
      message = info.what();
      value = Value{};
    }
    answer(code, message, std::move(value));
  };
  base::threading::detail::PostAnswer(executor, name, std::move(job), std::move(dropped));
}

// What a method's frame does when answering its own failure throws (the
// exception handler or the caller's callback): kReport logs it and the method
// never throws; kPropagate lets it reach the method's caller.
enum class FrameThrow { kReport, kPropagate };

// Answers a failure of the method's own frame on the caller's thread.
template <typename Value, typename Callback>
void AnswerFailure(const MethodFrame& frame, const Callback& callback, std::exception_ptr error) {
  auto failure = base::exception::detail::HandleExceptionInfo(error, frame.context, frame.tag);
  if (!callback) return;
  if constexpr (std::is_same_v<Value, EmptyData>) {
    callback(failure.Code(), failure.what());
  } else {
    callback(failure.Code(), failure.what(), Value{});
  }
}

template <FrameThrow OnThrow, typename Value, typename Callback>
void AnswerFrameFailure(const MethodFrame& frame, const Callback& callback,
                        std::exception_ptr error) noexcept(OnThrow == FrameThrow::kReport) {
  if constexpr (OnThrow == FrameThrow::kPropagate) {
    AnswerFailure<Value>(frame, callback, error);
  } else {
    try {
      AnswerFailure<Value>(frame, callback, error);
    } catch (...) {
      try {
        base::exception::detail::HandleExceptionInfo(std::current_exception(), frame.context, frame.tag);
      } catch (...) {
      }
    }
  }
}

// The frame of every asynchronous API method: copies the arguments into a
// task that looks the module up and calls `Operation`, and posts it with
// Fiber::Async; never waits, throws only as `OnThrow` lets it. `Answered` is
// the result the method answers: the operation's own, or void for a method
// that does not pass the operation's value on.
template <auto Operation, FrameThrow OnThrow = FrameThrow::kReport,
          typename Answered = typename OperationTraits<Operation>::Result, typename... A>
void CallAsync(const MethodFrame& frame, const typename ResultShape<Answered>::Callback& callback,
               const A&... args) noexcept(OnThrow == FrameThrow::kReport) {
  using Traits = OperationTraits<Operation>;
  using R = Answered;
  using Module = typename Traits::Module;
  using base::threading::Fiber;
  base::timeout_monitor::ApiMonitor monitor(frame.tag, frame.name, kMethodThreshold);
  try {
    std::function<R()> task = [arguments = typename Traits::Arguments(args...)]() -> R {
      // Held for the call: the module outlives a running operation.
      std::shared_ptr<Module> module = base::module::ModuleManager::GetInstance()->template Get<Module>(false);
      return std::apply(
          [&module](const auto&... copies) -> R {
            if constexpr (std::is_void_v<R>) {
              static_cast<void>(((*module).*Operation)(copies...));
            } else {
              return ((*module).*Operation)(copies...);
            }
          },
          arguments);
    };
    std::string name(frame.name);
    auto executor =
        frame.answerOn == AnswerOn::kCallbackExecutor ? Fiber::GetCallbackExecutor() : Fiber::GetLogicExecutor();
    if (frame.fail) throw std::bad_alloc();
    if (frame.taskOn == MethodFrame::TaskOn::kCallbackExecutor) {
      PostTaskAndAnswer<R>(std::move(task), callback, name, Fiber::GetCallbackExecutorNoexcept());
    } else if constexpr (std::is_void_v<R>) {
      Fiber::Async(std::move(task), callback, name, std::move(executor));
    } else {
      Fiber::Async<R>(std::move(task), callback, name, std::move(executor));
    }
  } catch (...) {
    AnswerFrameFailure<OnThrow, typename ResultShape<R>::Value>(frame, callback, std::current_exception());
  }
}

// kBounded: at most `limit`, under the unbounded wait's monitor threshold.
enum class Wait { kUnlimited, kLimited, kBounded };

namespace detail {
// The answer slot of one bounded synchronous call on the steady clock: the
// caller blocks without a kernel timer of its own and a DeadlineWake ends the
// wait at the deadline. Answers as ResponseInvoker does: the first counts
// (also after the time-out, silently), later ones are logged and dropped.
template <typename Answered>
struct BoundedAnswer {
  using Value = typename ResultShape<Answered>::Value;

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool timedOut = false;
  Response<Value> response;

  void Store(int code, const std::string& message, Value&& value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!answered) {
        answered = true;
        response.code = code;
        if (code == base::result::kSuccess) {
          response.value = std::move(value);
        } else {
          response.message = message;
        }
        if (timedOut) return;  // nobody waits any more
      } else {
        base::log::LogManager::GetCommonLogger("marl.base.threading")
            ->Warn("Response already answered, later answer dropped: code={}", code);
        return;
      }
    }
    changed.notify_one();
  }

  static typename ResultShape<Answered>::Callback Callback(const std::shared_ptr<BoundedAnswer>& slot) {
    if constexpr (std::is_void_v<Answered>) {
      return [slot](int code, const std::string& message) { slot->Store(code, message, EmptyData{}); };
    } else {
      return [slot](int code, const std::string& message, Answered value) {
        slot->Store(code, message, std::move(value));
      };
    }
  }

  // The answer, or the time-out answer once the steady clock passes `deadline`.
  Response<Value> WaitUntil(std::chrono::steady_clock::time_point deadline) {
    base::threading::detail::DeadlineWake wake(deadline, [this] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!answered) timedOut = true;
      }
      changed.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (wake.Armed()) {
      changed.wait(lock, [this] { return answered || timedOut; });
    } else if (!changed.wait_until(lock, deadline, [this] { return answered; })) {
      timedOut = true;
    }
    if (answered) return std::move(response);
    Response<Value> timeout;
    timeout.code = base::result::kSyncCallTimeout;
    timeout.message = base::result::kSyncCallTimeoutText;
    return timeout;
  }
};
}  // namespace detail

// The frame of every synchronous function: runs `method` (the API method of
// the same operation) with the arguments and a callback answering as a
// ResponseInvoker's does, and waits for the answer, without end or at most
// `limit` (902007 "Sync call timeout" after it). Refused at once on a
// framework executor thread, where a plain wait may hold up the executor
// that has to answer.
// `Answered` as for CallAsync.
template <auto Operation, typename Answered = typename OperationTraits<Operation>::Result, typename Method,
          typename... A>
Response<typename ResultShape<Answered>::Value> CallSync(const char* tag, const char* name, Wait wait,
                                                         std::chrono::nanoseconds limit, Method method,
                                                         const A&... args) noexcept {
  using Value = typename ResultShape<Answered>::Value;
  const bool limited = wait != Wait::kUnlimited;
  base::timeout_monitor::ApiMonitor monitor(tag, name,
                                            wait == Wait::kLimited ? kLimitedThreshold : kUnlimitedThreshold);
  Response<Value> response;
  try {
    if (base::threading::detail::OnExecutorThread()) {
      base::log::LogManager::GetCommonLogger(tag)->Error("{} refused: called on a framework executor thread", name);
      response.code = base::result::kBadRequest;
      response.message = kExecutorThreadText;
      return response;
    }
    if (limited && limit.count() > 0 && !base::threading::Clock::IsFake()) {
      auto slot = std::make_shared<detail::BoundedAnswer<Answered>>();
      method(args..., detail::BoundedAnswer<Answered>::Callback(slot));
      return slot->WaitUntil(base::threading::Clock::Now() + limit);
    }
    // Without a limit, or on a fake clock (whose advances the framework's
    // own wait follows).
    typename ResultShape<Answered>::Invoker invoker;
    method(args..., invoker.GetCallback());
    return WaitResponse(invoker, limited ? limit : std::chrono::nanoseconds(0));
  } catch (...) {
    try {
      auto failure = base::exception::detail::HandleExceptionInfo(std::current_exception(), name, tag);
      response = Response<Value>();
      response.code = failure.Code();
      response.message = failure.what();
    } catch (...) {
      response = Response<Value>();
      response.code = base::result::kUnfinishedTask;
    }
    return response;
  }
}

// The fast path of an operation that carries frames: `Operation` runs at once
// on the caller's thread with the caller's own arguments (nothing copied),
// bracketed by ApiMonitor(tag, name, 10 ms). Answers 900200 and the module's
// value (EmptyData for none); a failure, the module lookup's included, is
// reported through HandleExceptionInfo under `context` and answered as its
// code and text with a value-initialised value. Never throws.
template <auto Operation, typename... A>
Response<ValueOf<Operation>> CallFast(const char* tag, const char* name, const char* context,
                                      const A&... args) noexcept {
  using Traits = OperationTraits<Operation>;
  using Module = typename Traits::Module;
  Response<ValueOf<Operation>> response;
  try {
    base::timeout_monitor::ApiMonitor monitor(tag, name, kMethodThreshold);
    std::shared_ptr<Module> module = base::module::ModuleManager::GetInstance()->template Get<Module>(false);
    if constexpr (std::is_void_v<typename Traits::Result>) {
      ((*module).*Operation)(args...);
    } else {
      response.value = ((*module).*Operation)(args...);
    }
  } catch (...) {
    response = Response<ValueOf<Operation>>();
    try {
      auto failure = base::exception::detail::HandleExceptionInfo(std::current_exception(), context, tag);
      response.code = failure.Code();
      response.message = failure.what();
    } catch (...) {
      response.code = base::result::kUnfinishedTask;
    }
  }
  return response;
}

// A synchronous function of the forwarding form: runs `method` (the API
// method of the same operation, which does not throw) with the arguments,
// the caller's callback among them, under ApiMonitor(tag, name, 10 ms) and
// returns its result unchanged.
template <typename Method, typename... A>
auto Forward(const char* tag, const char* name, Method method, const A&... args) noexcept {
  base::timeout_monitor::ApiMonitor monitor(tag, name, kLimitedThreshold);
  return method(args...);
}

}  // namespace marl::client_api
