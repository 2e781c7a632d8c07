#include "marl/rpc_client/rpc_client_observer.h"

#include <memory>

#include "marl/detail/observer_registration.h"
#include "rpc_client_api_tag.h"

namespace marl::rpc_client {

void RpcClientSignalsRegister_AddObserver(RpcClientSignals& signals, const std::weak_ptr<RpcClientObserver>& observer) {
  marl::detail::ObserverRegistration<RpcClientObserver> registration(observer, detail::kApiTag);
  if (!registration) return;
  // Each member in group order, named "RpcClientObserver.<member>".
#define MARL_RPC_OBSERVE(member) registration.Async(signals.member, &RpcClientObserver::member, "RpcClientObserver." #member)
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
  marl::detail::RemoveObserver(observer, detail::kApiTag, "RpcClientSignalsRegister_RemoveObserver");
}

}  // namespace marl::rpc_client
