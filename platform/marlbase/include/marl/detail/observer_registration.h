#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/detail/observer_forward.h"
#include "marl/detail/observer_manager.h"

// Observer registration of the client APIs: one manager per observer
// interface, the connections of one observer filed under its address.
namespace marl::detail {

// The manager of `Observer`'s registrations, made on first use (thread-safe)
// and never destroyed, so that a removal during process exit still finds it.
template <typename Observer>
ObserverManager& ObserverManagerOf() {
  static auto* const manager = new ObserverManager;
  return *manager;
}

template <typename Observer>
long long ObserverKey(const Observer* observer) {
  return static_cast<long long>(reinterpret_cast<std::intptr_t>(observer));
}

// Connects one observer to the members of its signal group. Logs
// "addObserver, observer=[<address>]" on `logTag`; an expired observer is
// logged and connects nothing (the registration is false). The observer is
// held while connecting, so its address stays that of a live observer.
template <typename Observer>
class ObserverRegistration {
 public:
  ObserverRegistration(const std::weak_ptr<Observer>& observer, const char* logTag)
      : m_observer(observer), m_locked(observer.lock()), m_key(ObserverKey(m_locked.get())) {
    base::log::LogManager::GetCommonLogger(logTag)->Info("addObserver, observer=[{}]",
                                                         fmt::ptr(static_cast<const void*>(m_locked.get())));
  }
  ObserverRegistration(const ObserverRegistration&) = delete;
  ObserverRegistration& operator=(const ObserverRegistration&) = delete;

  explicit operator bool() const { return m_key != 0; }

  template <typename... A, typename... P>
  void Async(base::threading::AsyncSignal<A...>& signal, void (Observer::*event)(P...), const char* name) {
    ObserverManagerOf<Observer>().ConnectSignal(m_key, ConnectAsyncObserver(signal, m_observer, event, name));
  }

  template <typename R, typename... A>
  void Direct(base::threading::Signal<R(A...)>& signal, R (Observer::*event)(A...), const char* name) {
    ObserverManagerOf<Observer>().ConnectSignal(m_key, ConnectDirectObserver(signal, m_observer, event, name));
  }

  // `bound` and `expired` as for ConnectSyncObserver: empty waits without
  // limit.
  template <typename R, typename... A>
  void Sync(base::threading::Signal<R(A...)>& signal, R (Observer::*event)(A...), const char* name,
            std::function<std::chrono::nanoseconds()> bound = {},
            ExpiredObserver expired = ExpiredObserver::kLog) {
    ObserverManagerOf<Observer>().ConnectSignal(
        m_key, ConnectSyncObserver(signal, m_observer, event, name, std::move(bound), expired));
  }

  // As Sync; a gone observer is logged for an event without a result and
  // answers the result's default silently otherwise.
  template <typename R, typename... A>
  void SyncByResult(base::threading::Signal<R(A...)>& signal, R (Observer::*event)(A...), const char* name,
                    std::function<std::chrono::nanoseconds()> bound = {}) {
    Sync(signal, event, name, std::move(bound), std::is_void_v<R> ? ExpiredObserver::kLog : ExpiredObserver::kSilent);
  }

 private:
  std::weak_ptr<Observer> m_observer;
  std::shared_ptr<Observer> m_locked;
  long long m_key;
};

// Disconnects every connection of `observer`, logging
// "removeObserver, observer=[<address>]" on `logTag`. Never throws: a failure
// is reported through HandleExceptionInfo under `where`.
template <typename Observer>
void RemoveObserver(const std::weak_ptr<Observer>& observer, const char* logTag, const char* where) noexcept {
  try {
    auto locked = observer.lock();
    base::log::LogManager::GetCommonLogger(logTag)->Info("removeObserver, observer=[{}]",
                                                         fmt::ptr(static_cast<const void*>(locked.get())));
    if (locked) ObserverManagerOf<Observer>().ClearSignals(ObserverKey(locked.get()));
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), where, logTag);
    } catch (...) {
    }
  }
}

}  // namespace marl::detail
