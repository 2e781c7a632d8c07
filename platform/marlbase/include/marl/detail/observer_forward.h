#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/timeout_monitor/api_monitor.h"

// The three ways a client API forwards a module signal to an observer. Each
// handler holds the observer weakly (never keeps it alive), locks it per call
// and watches the call with a 10 ms ApiMonitor named after the event
// ("<Interface>.<event>"). Logging goes to "marl.base.threading".
namespace marl::detail {

inline constexpr std::chrono::milliseconds kObserverCallThreshold{10};

// True on the callback executor's own thread, where a synchronous delivery
// would wait for itself.
inline bool OnCallbackExecutorThread() {
  auto executor = std::dynamic_pointer_cast<base::threading::ThreadPoolExecutor>(
      base::threading::Fiber::GetCallbackExecutorNoexcept());
  return executor && executor->IsCurrentThread();
}

// Asynchronous kind: runs on the callback executor, one job per emission.
// An expired observer logs "Async observer nullptr:[name]" at debug level.
template <typename AsyncSignalT, typename Observer, typename Method>
base::threading::SignalConnection ConnectAsyncObserver(AsyncSignalT& signal, const std::weak_ptr<Observer>& observer,
                                                       Method event, const std::string& name) {
  return signal.Connect(
      [observer, event, name](const auto&... args) {
        auto logger = base::log::LogManager::GetCommonLogger("marl.base.threading");
        auto locked = observer.lock();
        if (!locked) {
          logger->Debug("Async observer nullptr:[{}]", name);
          return;
        }
        base::timeout_monitor::ApiMonitor monitor("marl.api.observer.async", name, kObserverCallThreshold);
        logger->Debug("Observer start async call:[{}]", name);
        ((*locked).*event)(args...);
        logger->Debug("Observer finish async call:[{}]", name);
      },
      base::threading::Fiber::GetCallbackExecutor(), name);
}

// What a synchronous delivery says when its observer has gone.
enum class ExpiredObserver {
  kLog,     // "Sync observer nullptr:[name]" at debug level
  kSilent,  // nothing
};

// Synchronous kind: runs on the emitting thread, which waits while the
// observer is called on the callback executor. The observer's exception is
// reported as "Fiber::Await task raise" and rethrown to the emitter; a dropped
// call throws MarlException 900599. An expired observer answers a
// value-initialised result, logged as `expired` says.
//
// Emitted on the callback executor's own thread, the observer runs inline.
//
// Without `bound` (the default) the wait has no limit (Fiber::Await, with
// references to the emitter's arguments).
//
// With `bound`, read at each emission, the wait ends after that long: the
// emitter logs "Sync observer gave no answer within <ms> ms:[name]" (warning)
// and answers a value-initialised result. The job then holds its own copies
// of the arguments and the observer weakly, so a wait that gave up leaves
// nothing behind that refers to the emitter.
template <typename R, typename... Args, typename Observer, typename Method>
base::threading::SignalConnection ConnectSyncObserver(base::threading::Signal<R(Args...)>& signal,
                                                      const std::weak_ptr<Observer>& observer, Method event,
                                                      const std::string& name,
                                                      std::function<std::chrono::nanoseconds()> bound = {},
                                                      ExpiredObserver expired = ExpiredObserver::kLog) {
  return signal.Connect([observer, event, name, bound, expired](Args... args) -> R {
    auto logger = base::log::LogManager::GetCommonLogger("marl.base.threading");
    auto locked = observer.lock();
    if (!locked) {
      if (expired == ExpiredObserver::kLog) logger->Debug("Sync observer nullptr:[{}]", name);
      return R();
    }
    base::timeout_monitor::ApiMonitor monitor("marl.api.observer.sync", name, kObserverCallThreshold);
    if (OnCallbackExecutorThread()) {
      try {
        logger->Debug("Observer start sync call:[{}]", name);
        if constexpr (std::is_void_v<R>) {
          ((*locked).*event)(args...);
          logger->Debug("Observer finish sync call:[{}]", name);
          return;
        } else {
          R answer = ((*locked).*event)(args...);
          logger->Debug("Observer finish sync call:[{}]", name);
          return answer;
        }
      } catch (...) {
        base::exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Await task raise",
                                                     "marl.base.fiber");
        throw;
      }
    }
    if (!bound) {
      return base::threading::Fiber::Await(
          [&]() -> R {
            logger->Debug("Observer start sync call:[{}]", name);
            if constexpr (std::is_void_v<R>) {
              ((*locked).*event)(args...);
              logger->Debug("Observer finish sync call:[{}]", name);
            } else {
              R answer = ((*locked).*event)(args...);
              logger->Debug("Observer finish sync call:[{}]", name);
              return answer;
            }
          },
          base::threading::Fiber::GetCallbackExecutor(), name);
    }
    locked.reset();  // the job holds the observer weakly
    auto promise = std::make_shared<base::threading::Promise<R>>();
    auto arguments = std::make_shared<const std::tuple<std::decay_t<Args>...>>(args...);
    auto job = [observer, event, name, promise, arguments, logger] {
      // Gone only when the emitter stopped waiting before this job ran.
      auto target = observer.lock();
      try {
        auto call = [&target, event](const auto&... copies) -> R {
          if (!target) return R();
          return ((*target).*event)(copies...);
        };
        logger->Debug("Observer start sync call:[{}]", name);
        if constexpr (std::is_void_v<R>) {
          std::apply(call, *arguments);
          logger->Debug("Observer finish sync call:[{}]", name);
          promise->SetValue();
        } else {
          R answer = std::apply(call, *arguments);
          logger->Debug("Observer finish sync call:[{}]", name);
          promise->SetValue(std::move(answer));
        }
      } catch (...) {
        auto error = std::current_exception();
        base::exception::detail::HandleExceptionInfo(error, "Fiber::Await task raise", "marl.base.fiber");
        promise->SetException(error);
      }
    };
    auto dropped = [promise] {
      promise->SetException(std::make_exception_ptr(
          base::exception::MarlException(base::result::kUnfinishedTaskText, base::result::kUnfinishedTask)));
    };
    base::threading::Fiber::GetCallbackExecutor()->Post(std::move(job), name, std::move(dropped));
    auto [switcher, future] = promise->GetFuture();
    const auto limit = bound();
    if (!switcher->WaitFor(limit)) {
      logger->Warn("Sync observer gave no answer within {} ms:[{}]",
                   std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), name);
      return R();
    }
    return future.get();
  });
}

// Direct kind: the observer is called right on the thread that emits, without
// a log line; one that has expired is skipped and the result
// value-initialised.
template <typename R, typename... Args, typename Observer, typename Method>
base::threading::SignalConnection ConnectDirectObserver(base::threading::Signal<R(Args...)>& signal,
                                                        const std::weak_ptr<Observer>& observer, Method event,
                                                        const std::string& name) {
  return signal.Connect([observer, event, name](Args... args) -> R {
    auto locked = observer.lock();
    if (!locked) return R();
    base::timeout_monitor::ApiMonitor monitor("marl.api.observer.direct", name, kObserverCallThreshold);
    return ((*locked).*event)(args...);
  });
}

}  // namespace marl::detail
