#include "marl/rpc_client/rpc_client_observer.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/detail/observer_forward.h"
#include "marl/detail/observer_manager.h"
#include "rpc_client_api_tag.h"

namespace marl::rpc_client {

namespace {

// This registration's own manager, made on first use (thread-safe) and never
// destroyed, so that a removal during process exit still finds it.
marl::detail::ObserverManager& Manager() {
  static auto* const manager = new marl::detail::ObserverManager;
  return *manager;
}

long long KeyOf(const RpcClientObserver* observer) {
  return static_cast<long long>(reinterpret_cast<std::intptr_t>(observer));
}

}  // namespace

void RpcClientSignalsRegister_AddObserver(RpcClientSignals& signals, const std::weak_ptr<RpcClientObserver>& observer) {
  auto logger = base::log::LogManager::GetCommonLogger(detail::kApiTag);
  // Held while connecting, so the address stays that of a live observer.
  const std::shared_ptr<RpcClientObserver> locked = observer.lock();
  logger->Info("addObserver, observer=[{}]", fmt::ptr(static_cast<const void*>(locked.get())));
  if (!locked) return;
  const long long key = KeyOf(locked.get());
  auto& manager = Manager();
  // Each member in group order, named "RpcClientObserver.<member>"; the
  // handler holds only the weak reference.
#define MARL_RPC_OBSERVE(member)                                                                    \
  manager.ConnectSignal(key, marl::detail::ConnectAsyncObserver(signals.member, observer,           \
                                                                &RpcClientObserver::member,         \
                                                                "RpcClientObserver." #member))
  MARL_RPC_OBSERVE(onLoginStateChanged);
  MARL_RPC_OBSERVE(onCastTransportStateChanged);
  MARL_RPC_OBSERVE(castSessionInit);
  MARL_RPC_OBSERVE(castStart);
  MARL_RPC_OBSERVE(castRestart);
  MARL_RPC_OBSERVE(castStop);
  MARL_RPC_OBSERVE(castReject);
  MARL_RPC_OBSERVE(keyFrameRequest);
  MARL_RPC_OBSERVE(updateImageQuality);
  MARL_RPC_OBSERVE(setResolution);
  MARL_RPC_OBSERVE(setIsTalking);
  MARL_RPC_OBSERVE(updateVideoCapability);
  MARL_RPC_OBSERVE(updateStatus);
  MARL_RPC_OBSERVE(shareIncoming);
  MARL_RPC_OBSERVE(shareStop);
  MARL_RPC_OBSERVE(shareStreamStart);
  MARL_RPC_OBSERVE(recvShareReqFailed);
  MARL_RPC_OBSERVE(openCoopshare);
  MARL_RPC_OBSERVE(closeCoopshare);
  MARL_RPC_OBSERVE(updateCoopshareStatus);
  MARL_RPC_OBSERVE(updateCoopshareAvailableStatus);
  MARL_RPC_OBSERVE(updateApInfo);
  MARL_RPC_OBSERVE(coopshareAuthCodeDisplay);
  MARL_RPC_OBSERVE(coopshareAuthResult);
  MARL_RPC_OBSERVE(coopshareTokenExpired);
  MARL_RPC_OBSERVE(updateCloudStorageStatus);
  MARL_RPC_OBSERVE(updateCoopshareUploadingType);
  MARL_RPC_OBSERVE(updateCoopshareUploadResult);
  MARL_RPC_OBSERVE(updateSessionActive);
  MARL_RPC_OBSERVE(updateResolution);
  MARL_RPC_OBSERVE(updateByod);
  MARL_RPC_OBSERVE(updateHostByodStatus);
  MARL_RPC_OBSERVE(updateEncodeResolution);
  MARL_RPC_OBSERVE(updateByodSwitchEnable);
  MARL_RPC_OBSERVE(podKeypadClick);
  MARL_RPC_OBSERVE(podCastStart);
  MARL_RPC_OBSERVE(podCastRestart);
  MARL_RPC_OBSERVE(podCastStop);
  MARL_RPC_OBSERVE(onPodTransportStateChanged);
  MARL_RPC_OBSERVE(onPodDpSupportChanged);
  MARL_RPC_OBSERVE(onUpgradeStateChanged);
#undef MARL_RPC_OBSERVE
}

void RpcClientSignalsRegister_RemoveObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept {
  try {
    const std::shared_ptr<RpcClientObserver> locked = observer.lock();
    base::log::LogManager::GetCommonLogger(detail::kApiTag)
        ->Info("removeObserver, observer=[{}]", fmt::ptr(static_cast<const void*>(locked.get())));
    if (locked) Manager().ClearSignals(KeyOf(locked.get()));
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "RpcClientSignalsRegister_RemoveObserver",
                                                   detail::kApiTag);
    } catch (...) {
    }
  }
}

}  // namespace marl::rpc_client
