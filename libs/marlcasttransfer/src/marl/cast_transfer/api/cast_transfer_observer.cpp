/*
 * Connects an observer's methods to the signals of four event groups, either asynchronously or
 * synchronously with a limited wait. Each add function builds a registration for the observer,
 * stops if that tests false, and then connects the members one at a time through a macro that
 * selects the kind of delivery. The synchronous events share one process-wide wait limit. Removal
 * is given the observer alone, without the signals.
 */
#include "marl/cast_transfer/cast_transfer_observer.h"

#include <chrono>
#include <memory>
#include <type_traits>

#include "marl/client_api/limit_hook.h"
#include "marl/detail/observer_registration.h"

namespace marl::cast_transfer {

namespace {

constexpr char kApiTag[] = "marl.cast_transfer";
constexpr std::chrono::seconds kDefaultSyncObserverWaitLimit{3};

// constinit has the limit initialised at compile time, so it is valid even for code that runs
// during the start-up of other static objects.
constinit client_api::LimitHook g_syncObserverWaitLimit(kDefaultSyncObserverWaitLimit);

std::chrono::nanoseconds SyncObserverWaitLimit() noexcept { return g_syncObserverWaitLimit.Get(); }

// The signal and the method have separate parameter packs, so their parameter types may differ.
// ObserveSync uses one pack and one result type for both, so there they must match exactly.
template <typename Observer, typename... A, typename... P>
void ObserveAsync(marl::detail::ObserverRegistration<Observer>& registration, base::threading::AsyncSignal<A...>& signal,
                  void (Observer::*event)(P...), const char* name) {
  registration.Async(signal, event, name);
}

// Synchronous delivery waits at most the sync observer wait limit: without
// one, an observer that never answers would hold the raising thread (a
// channel's receiver, the UCP library's USB-key wait) for good. A gone
// observer of the USB-key request answers its empty text silently; gone
// transport observers are logged.
template <typename Observer, typename R, typename... A>
void ObserveSync(marl::detail::ObserverRegistration<Observer>& registration, base::threading::Signal<R(A...)>& signal,
                 R (Observer::*event)(A...), const char* name) {
  // The limit is passed as a function and not as a value, which leaves it to the registration when
  // to read it.
  registration.SyncByResult(signal, event, name, SyncObserverWaitLimit);
}

template <typename Observer>
void RemoveObserver(const std::weak_ptr<Observer>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kApiTag, "RemoveObserver");
}

}  // namespace

// Each member in group order, named "<Interface>.<member>".
#define MARL_CT_OBSERVE(Kind, Interface, member) \
  Observe##Kind(registration, signals.member, &Interface::member, #Interface "." #member)

void UcpEventSignalsRegister_AddObserver(UcpEventSignals& signals, const std::weak_ptr<UcpEventObserver>& observer) {
  marl::detail::ObserverRegistration<UcpEventObserver> registration(observer, kApiTag);
  if (!registration) return;
  // The raiser needs this event's answer, hence Sync. The macro expands to
  // ObserveSync(registration, signals.onUsbKeyAuth, &UcpEventObserver::onUsbKeyAuth,
  // "UcpEventObserver.onUsbKeyAuth"), so the locals must be called `registration` and `signals`.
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
  marl::detail::ObserverRegistration<TransportObserver> registration(observer, kApiTag);
  if (!registration) return;
  // Synchronous delivery makes the receiving thread wait for the observer, for the wait limit at
  // most; the events below do not wait.
  MARL_CT_OBSERVE(Sync, TransportObserver, onRecvData);
  MARL_CT_OBSERVE(Async, TransportObserver, onVideoStpEvent);
  MARL_CT_OBSERVE(Async, TransportObserver, onVideoStpFrame);
  MARL_CT_OBSERVE(Async, TransportObserver, onConnectStatusChanged);
}

void DiscoverySignalsRegister_AddObserver(DiscoverySignals& signals,
                                          const std::weak_ptr<DiscoveryObserver>& observer) {
  marl::detail::ObserverRegistration<DiscoveryObserver> registration(observer, kApiTag);
  if (!registration) return;
  // These events are asynchronous throughout, so a slow observer does not hold up the discovery
  // that raises them.
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceDiscoveryFinish);
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceInfoUpdate);
  MARL_CT_OBSERVE(Async, DiscoveryObserver, onDeviceDiscoveryInfoUpdate);
}

void GadgetSignalsRegister_AddObserver(GadgetSignals& signals, const std::weak_ptr<GadgetObserver>& observer) {
  marl::detail::ObserverRegistration<GadgetObserver> registration(observer, kApiTag);
  if (!registration) return;
  MARL_CT_OBSERVE(Async, GadgetObserver, onSystemEvent);
  MARL_CT_OBSERVE(Async, GadgetObserver, onNetworkEvent);
  MARL_CT_OBSERVE(Async, GadgetObserver, onKeypadEvent);
}

#undef MARL_CT_OBSERVE

// The removal template is local to this file; these four functions offer it for the four observer
// types.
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
  // Replaces the limit for the whole process, not for a single observer or group.
  g_syncObserverWaitLimit.Set(limit);
}
}  // namespace detail

}  // namespace marl::cast_transfer
