#include "marl/cast_transfer/cast_transfer_observer.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/promise.h"
#include "marl/base/timeout_monitor/api_monitor.h"
#include "marl/common/limit_hook.h"
#include "marl/detail/observer_forward.h"
#include "marl/detail/observer_manager.h"

namespace marl::cast_transfer {

namespace {

using base::threading::SignalConnection;

constexpr char kApiTag[] = "marl.cast_transfer";
constexpr char kThreadingTag[] = "marl.base.threading";
constexpr std::chrono::seconds kDefaultSyncObserverWaitLimit{3};

constinit client_api::LimitHook g_syncObserverWaitLimit(kDefaultSyncObserverWaitLimit);

std::chrono::nanoseconds SyncObserverWaitLimit() noexcept { return g_syncObserverWaitLimit.Get(); }

// One manager per group, made on first use and never destroyed, so that a
// removal during process exit still finds it.
template <typename Observer>
marl::detail::ObserverManager& ManagerOf() {
  static auto* const manager = new marl::detail::ObserverManager;
  return *manager;
}

// The synchronous delivery: the raising thread waits, at most the wait
// limit, while the observer runs on the callback executor. The job holds
// its own copies of the arguments and the observer weakly, so a wait that
// gives up leaves nothing behind that refers to the raiser. Past the limit
// the answer is the empty result; the observer's exception, or a job the
// executor drops (900599), is rethrown to the raiser.
template <typename R, typename... Args, typename Observer>
SignalConnection ConnectBoundedSyncObserver(base::threading::Signal<R(Args...)>& signal,
                                     const std::weak_ptr<Observer>& observer, R (Observer::*event)(Args...),
                                     const std::string& name) {
  return signal.Connect([observer, event, name](Args... args) -> R {
    auto logger = base::log::LogManager::GetCommonLogger(kThreadingTag);
    auto locked = observer.lock();
    if (!locked) {
      if constexpr (std::is_void_v<R>) {
        logger->Debug("Sync observer nullptr:[{}]", name);
        return;
      } else {
        return R();
      }
    }
    base::timeout_monitor::ApiMonitor monitor("marl.api.observer.sync", name, marl::detail::kObserverCallThreshold);
    auto promise = std::make_shared<base::threading::Promise<R>>();
    auto arguments = std::make_shared<const std::tuple<std::decay_t<Args>...>>(args...);
    auto job = [observer, event, name, promise, arguments, logger] {
      // Gone only when the raiser stopped waiting before this job ran.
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
      promise->SetException(std::make_exception_ptr(base::exception::MarlException(
          base::result::kUnfinishedTaskText, base::result::kUnfinishedTask)));
    };
    auto executor = base::threading::Fiber::GetCallbackExecutor();
    executor->Post(std::move(job), name, std::move(dropped));
    auto [switcher, future] = promise->GetFuture();
    const auto limit = SyncObserverWaitLimit();
    if (!switcher->WaitFor(limit)) {
      logger->Warn("Sync observer gave no answer within {} ms:[{}]",
                   std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), name);
      return R();
    }
    return future.get();
  });
}

// Connects one observer to the members of a group and files every
// connection under the observer's address.
template <typename Observer>
class Registration {
 public:
  explicit Registration(const std::weak_ptr<Observer>& observer)
      : m_observer(observer), m_locked(observer.lock()), m_key(Key(m_locked.get())) {
    base::log::LogManager::GetCommonLogger(kApiTag)->Info("addObserver, observer=[{}]",
                                                          fmt::ptr(static_cast<const void*>(m_locked.get())));
  }

  explicit operator bool() const { return m_key != 0; }

  template <typename... A, typename... P>
  void Async(base::threading::AsyncSignal<A...>& signal, void (Observer::*event)(P...), const char* name) {
    ManagerOf<Observer>().ConnectSignal(m_key, marl::detail::ConnectAsyncObserver(signal, m_observer, event, name));
  }

  template <typename R, typename... A>
  void Sync(base::threading::Signal<R(A...)>& signal, R (Observer::*event)(A...), const char* name) {
    ManagerOf<Observer>().ConnectSignal(m_key, ConnectBoundedSyncObserver(signal, m_observer, event, name));
  }

  static long long Key(const Observer* observer) {
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(observer));
  }

 private:
  std::weak_ptr<Observer> m_observer;
  std::shared_ptr<Observer> m_locked;  // the address stays valid while connecting
  long long m_key;
};

template <typename Observer>
void RemoveObserver(const std::weak_ptr<Observer>& observer) noexcept {
  try {
    auto locked = observer.lock();
    base::log::LogManager::GetCommonLogger(kApiTag)->Info("removeObserver, observer=[{}]",
                                                          fmt::ptr(static_cast<const void*>(locked.get())));
    if (locked) ManagerOf<Observer>().ClearSignals(Registration<Observer>::Key(locked.get()));
  } catch (...) {
    base::exception::detail::HandleExceptionInfo(std::current_exception(), "RemoveObserver", kApiTag);
  }
}

}  // namespace

// Each member in group order, named "<Interface>.<member>".
#define MARL_CT_OBSERVE(Kind, Interface, member) \
  registration.Kind(signals.member, &Interface::member, #Interface "." #member)

void UcpEventSignalsRegister_AddObserver(UcpEventSignals& signals, const std::weak_ptr<UcpEventObserver>& observer) {
  Registration<UcpEventObserver> registration(observer);
  if (!registration) return;
  MARL_CT_OBSERVE(Sync, UcpEventObserver, onUsbKeyAuth);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onOpen);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onReconnect);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onClose);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onRecvData);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onRecvDataFromServer);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onVnetEvent);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onWaitingHostCheck);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onAuthError);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onClientClose);
  MARL_CT_OBSERVE(Async, UcpEventObserver, onClientReconnect);
}

void TransportSignalsRegister_AddObserver(TransportSignals& signals,
                                          const std::weak_ptr<TransportObserver>& observer) {
  Registration<TransportObserver> registration(observer);
  if (!registration) return;
  MARL_CT_OBSERVE(Sync, TransportObserver, onRecvData);
  MARL_CT_OBSERVE(Async, TransportObserver, onVideoStpEvent);
  MARL_CT_OBSERVE(Async, TransportObserver, onVideoStpFrame);
  MARL_CT_OBSERVE(Async, TransportObserver, onConnectStatusChanged);
}

void DiscoverySignalsRegister_AddObserver(DiscoverySignals& signals,
                                          const std::weak_ptr<DiscoveryObserver>& observer) {
  Registration<DiscoveryObserver> registration(observer);
  if (!registration) return;
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceDiscoveryFinish);
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceInfoUpdate);
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceDiscoveryInfoUpdate);
}

void GadgetSignalsRegister_AddObserver(GadgetSignals& signals, const std::weak_ptr<GadgetObserver>& observer) {
  Registration<GadgetObserver> registration(observer);
  if (!registration) return;
  MARL_CT_OBSERVE(Async, GadgetObserver, onSystemEvent);
  MARL_CT_OBSERVE(Async, GadgetObserver, onNetworkEvent);
  MARL_CT_OBSERVE(Async, GadgetObserver, onKeypadEvent);
}

#undef MARL_CT_OBSERVE

void UcpEventSignalsRegister_RemoveObserver(const std::weak_ptr<UcpEventObserver>& observer) noexcept {
  RemoveObserver(observer);
}
void TransportSignalsRegister_RemoveObserver(const std::weak_ptr<TransportObserver>& observer) noexcept {
  RemoveObserver(observer);
}
void DiscoverySignalsRegister_RemoveObserver(const std::weak_ptr<DiscoveryObserver>& observer) noexcept {
  RemoveObserver(observer);
}
void GadgetSignalsRegister_RemoveObserver(const std::weak_ptr<GadgetObserver>& observer) noexcept {
  RemoveObserver(observer);
}

namespace detail {
void SetSyncObserverWaitLimit(std::chrono::nanoseconds limit) noexcept {
  g_syncObserverWaitLimit.Set(limit);
}
}  // namespace detail

}  // namespace marl::cast_transfer
