#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal.h"
#include "marl/base/timeout_monitor/api_monitor.h"

// The three ways a client API forwards a module signal to an observer. Each
// handler holds the observer weakly (never keeps it alive), locks it per call
// and watches the call with a 10 ms ApiMonitor named after the event
// ("<Interface>.<event>"). Logging goes to "marl.base.threading".
namespace marl::detail {

inline constexpr std::chrono::milliseconds kObserverCallThreshold{10};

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

// Synchronous kind: runs on the emitting thread, which waits (Fiber::Await)
// while the observer is called on the callback executor with references to
// the emitter's arguments. The observer's exception is reported as
// "Fiber::Await task raise" and rethrown to the emitter; a dropped call throws
// MarlException 900599. An expired observer logs "Sync observer nullptr:[name]"
// and answers a value-initialised result. Must not be emitted on the callback
// executor's own thread from a plain (non-fiber) wait.
template <typename R, typename... Args, typename Observer, typename Method>
base::threading::SignalConnection ConnectSyncObserver(base::threading::Signal<R(Args...)>& signal,
                                                      const std::weak_ptr<Observer>& observer, Method event,
                                                      const std::string& name) {
  return signal.Connect([observer, event, name](Args... args) -> R {
    auto logger = base::log::LogManager::GetCommonLogger("marl.base.threading");
    auto locked = observer.lock();
    if (!locked) {
      logger->Debug("Sync observer nullptr:[{}]", name);
      return R();
    }
    base::timeout_monitor::ApiMonitor monitor("marl.api.observer.sync", name, kObserverCallThreshold);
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
  });
}

// Direct kind: calls the observer on the emitting thread; nothing is logged
// and an expired observer is skipped (value-initialised result).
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
