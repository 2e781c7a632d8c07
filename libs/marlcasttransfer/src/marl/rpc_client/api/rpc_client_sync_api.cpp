#include "marl/rpc_client/rpc_client_sync_api.h"

#include <chrono>

#include "marl/client_api/client_api_call.h"
#include "marl/client_api/limit_hook.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/rpc_client/rpc_client_api.h"
#include "rpc_client_api_tag.h"

namespace marl::rpc_client::detail {

namespace {
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);
}  // namespace

std::chrono::nanoseconds SyncCallLimit() noexcept { return g_syncCallLimit.Get(); }

void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }

}  // namespace marl::rpc_client::detail

// One row per function: the wait, the name, its parameters and the names
// passed on. The qualified definition must match the header's declaration.
#define MARL_RPC_UNPACK(...) __VA_ARGS__
#define MARL_RPC_SYNC(WaitKind, Name, Params, ...)                                                              \
  marl::Response<marl::client_api::ValueOf<&marl::rpc_client::RpcClient::Name>> marl::rpc_client::Name(        \
      MARL_RPC_UNPACK Params) noexcept {                                                                        \
    return client_api::CallSync<&RpcClient::Name>(detail::kApiTag, #Name, client_api::Wait::WaitKind,          \
                                                  detail::SyncCallLimit(),                                     \
                                                  &RpcClientApi::Name __VA_OPT__(, ) __VA_ARGS__);             \
  }

MARL_RPC_SYNC(kUnlimited, Connect, (const std::string& ip), ip)
MARL_RPC_SYNC(kUnlimited, Disconnect, ())
MARL_RPC_SYNC(kUnlimited, CastConnect, ())
MARL_RPC_SYNC(kUnlimited, CastReconnect, ())
MARL_RPC_SYNC(kUnlimited, GetHostInfo, ())
MARL_RPC_SYNC(kUnlimited, Encrypt, (const std::string& text), text)
MARL_RPC_SYNC(kUnlimited, PodControllerConnect, ())
MARL_RPC_SYNC(kUnlimited, PodControllerDisconnect, ())
MARL_RPC_SYNC(kUnlimited, IsSupportPositionVersion, ())
MARL_RPC_SYNC(kUnlimited, RequestDownload, (const DownloadRequestInfo& request), request)
MARL_RPC_SYNC(kUnlimited, GetBootInfo, (const ClientLoadingInfo& request), request)
MARL_RPC_SYNC(kUnlimited, GetUpgradeIdInfo, (const std::string& id), id)
MARL_RPC_SYNC(kUnlimited, GetUpgradeIdInfoByFile, (const std::string& ip, int port, long long size, bool isSupportTls),
              ip, port, size, isSupportTls)

MARL_RPC_SYNC(kLimited, GetLoginState, ())
MARL_RPC_SYNC(kLimited, GetCastTransportState, ())
MARL_RPC_SYNC(kLimited, CastRequest, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_SYNC(kLimited, CastRestart, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_SYNC(kLimited, CastStop, (int reqId), reqId)
MARL_RPC_SYNC(kLimited, EnableHighQuality, (bool isHighQuality), isHighQuality)
MARL_RPC_SYNC(kLimited, SetResolution, (ResolutionType type, int fps), type, fps)
MARL_RPC_SYNC(kLimited, GetStatus, ())
MARL_RPC_SYNC(kLimited, RecvShare, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_SYNC(kLimited, StopShare, (int reqId), reqId)
MARL_RPC_SYNC(kLimited, RequestOpenCoopshare, ())
MARL_RPC_SYNC(kLimited, RequestStopCoopshare, ())
MARL_RPC_SYNC(kLimited, SyncApInfo, (const std::string& info), info)
MARL_RPC_SYNC(kLimited, DisplayAuthCode, (bool enable), enable)
MARL_RPC_SYNC(kLimited, CoopshareAuthenticate, (int reqId, const std::string& code), reqId, code)
MARL_RPC_SYNC(kLimited, CoopshareShareFile,
              (const std::string& fileid, CoopshareUploadType type, const std::vector<std::string>& maillist), fileid,
              type, maillist)
MARL_RPC_SYNC(kLimited, SetByod, (bool enable), enable)
MARL_RPC_SYNC(kLimited, GetPodControllerTransportState, ())
MARL_RPC_SYNC(kLimited, PodIsSupportDisplay, ())
MARL_RPC_SYNC(kLimited, PodGetHostInfo, ())
MARL_RPC_SYNC(kLimited, PodGetHostWanIp, ())
MARL_RPC_SYNC(kLimited, PodStartShare, ())
MARL_RPC_SYNC(kLimited, PodStopShare, (int sessionId), sessionId)
MARL_RPC_SYNC(kLimited, PodIsSharingNow, ())
MARL_RPC_SYNC(kLimited, PodStartAudio, (const std::string& ip, int rtpPort, int rtcpPort, const std::string& key), ip,
              rtpPort, rtcpPort, key)
MARL_RPC_SYNC(kLimited, PodStopAudio, ())
MARL_RPC_SYNC(kLimited, PodMuteAudio, (bool mute), mute)
MARL_RPC_SYNC(kLimited, SetGadgetChannelType, (bool bGadget), bGadget)
MARL_RPC_SYNC(kLimited, GetGadgetChannelType, ())
MARL_RPC_SYNC(kLimited, GetHostWanIpByHostInfoService, ())
MARL_RPC_SYNC(kLimited, SetGadgetLibInitState, (bool state), state)
MARL_RPC_SYNC(kLimited, GetHostShareRouteInfo, (const std::string& hwVersion), hwVersion)
MARL_RPC_SYNC(kLimited, IsSupportProjection, ())
MARL_RPC_SYNC(kLimited, EnableKeepAliveTimer, (bool enable), enable)
MARL_RPC_SYNC(kLimited, PodCheckUpgrade, ())
MARL_RPC_SYNC(kLimited, PodStopCheckUpgrade, ())
MARL_RPC_SYNC(kLimited, DownloadFile,
              (const std::string& ip, int port, const std::string& path, long long size, bool isSupportTls), ip, port,
              path, size, isSupportTls)
MARL_RPC_SYNC(kLimited, GetTransferProgress, ())
MARL_RPC_SYNC(kLimited, StopTransfer, ())
MARL_RPC_SYNC(kLimited, SetIsSupportTls, (bool enable), enable)

#undef MARL_RPC_SYNC
#undef MARL_RPC_UNPACK

namespace marl::rpc_client {

void PodGetStatus(const std::function<void(int code, const std::string& message, bool status)>& callback) noexcept {
  base::timeout_monitor::ApiMonitor monitor(detail::kApiTag, "PodGetStatus", client_api::kLimitedThreshold);
  RpcClientApi::PodGetStatus(callback);
}

void AddRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept {
  RpcClientApi::AddRpcClientObserver(observer);
}

void RemoveRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept {
  RpcClientApi::RemoveRpcClientObserver(observer);
}

}  // namespace marl::rpc_client
