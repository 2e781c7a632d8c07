#include "marl/rpc_client/rpc_client_api.h"

#include <atomic>
#include <exception>
#include <memory>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/rpc_client/rpc_client_observer.h"
#include "marl/rpc_client/rpc_client_sync_api.h"
#include "rpc_client_api_tag.h"

namespace marl::rpc_client {

namespace {
std::atomic<bool> g_methodFrameFault{false};

client_api::MethodFrame Frame(const char* name, const char* context,
                              client_api::AnswerOn answerOn = client_api::AnswerOn::kLogicExecutor) {
  return {detail::kApiTag, name, context, answerOn, g_methodFrameFault.load(std::memory_order_relaxed)};
}
}  // namespace

namespace detail {
void SetMethodFrameFault(bool enabled) noexcept { g_methodFrameFault.store(enabled, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace marl::rpc_client

// One row per operation, in the interface's order: the method name, its
// parameters before the callback, and the names passed on. The definition
// must match the declaration in the header and the operation's signature.
#define MARL_RPC_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_RPC_METHOD(Where, Name, Params, ...)                                                         \
  void RpcClientApi::Name(MARL_RPC_LEADING Params const client_api::CallbackOf<&RpcClient::Name>& callback) { \
    client_api::CallAsync<&RpcClient::Name>(                                                               \
        Frame("rpc_client" #Name, "RpcClientApi::" #Name, client_api::AnswerOn::Where),                    \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                              \
  }
#define MARL_RPC_ASYNC(Name, Params, ...) MARL_RPC_METHOD(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::rpc_client {

MARL_RPC_ASYNC(Connect, (const std::string& ip), ip)
MARL_RPC_ASYNC(Disconnect, ())
MARL_RPC_ASYNC(CastConnect, ())
MARL_RPC_ASYNC(CastReconnect, ())
MARL_RPC_ASYNC(GetLoginState, ())
MARL_RPC_ASYNC(GetCastTransportState, ())
MARL_RPC_ASYNC(GetHostInfo, ())
MARL_RPC_ASYNC(Encrypt, (const std::string& text), text)
MARL_RPC_ASYNC(CastRequest, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_ASYNC(CastRestart, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_ASYNC(CastStop, (int reqId), reqId)
MARL_RPC_ASYNC(EnableHighQuality, (bool isHighQuality), isHighQuality)
MARL_RPC_ASYNC(SetResolution, (ResolutionType type, int fps), type, fps)
MARL_RPC_ASYNC(GetStatus, ())
MARL_RPC_ASYNC(RecvShare, (int reqId, const MediaInfo& media), reqId, media)
MARL_RPC_ASYNC(StopShare, (int reqId), reqId)
MARL_RPC_ASYNC(RequestOpenCoopshare, ())
MARL_RPC_ASYNC(RequestStopCoopshare, ())
MARL_RPC_ASYNC(SyncApInfo, (const std::string& info), info)
MARL_RPC_ASYNC(DisplayAuthCode, (bool enable), enable)
MARL_RPC_ASYNC(CoopshareAuthenticate, (int reqId, const std::string& code), reqId, code)
MARL_RPC_ASYNC(CoopshareShareFile,
               (const std::string& fileid, CoopshareUploadType type, const std::vector<std::string>& maillist),
               fileid, type, maillist)
MARL_RPC_ASYNC(SetByod, (bool enable), enable)
MARL_RPC_ASYNC(PodControllerConnect, ())
MARL_RPC_ASYNC(PodControllerDisconnect, ())
MARL_RPC_ASYNC(GetPodControllerTransportState, ())
MARL_RPC_METHOD(kCallbackExecutor, PodGetStatus, ())
MARL_RPC_ASYNC(PodIsSupportDisplay, ())
MARL_RPC_ASYNC(PodGetHostInfo, ())
MARL_RPC_ASYNC(PodGetHostWanIp, ())
MARL_RPC_ASYNC(PodStartShare, ())
MARL_RPC_ASYNC(PodStopShare, (int sessionId), sessionId)
MARL_RPC_ASYNC(PodIsSharingNow, ())
MARL_RPC_ASYNC(PodStartAudio, (const std::string& ip, int rtpPort, int rtcpPort, const std::string& key), ip,
               rtpPort, rtcpPort, key)
MARL_RPC_ASYNC(PodStopAudio, ())
MARL_RPC_ASYNC(PodMuteAudio, (bool mute), mute)
MARL_RPC_ASYNC(SetGadgetChannelType, (bool bGadget), bGadget)
MARL_RPC_ASYNC(GetGadgetChannelType, ())
MARL_RPC_ASYNC(GetHostWanIpByHostInfoService, ())
MARL_RPC_ASYNC(SetGadgetLibInitState, (bool state), state)
MARL_RPC_ASYNC(GetHostShareRouteInfo, (const std::string& hwVersion), hwVersion)
MARL_RPC_ASYNC(IsSupportProjection, ())
MARL_RPC_ASYNC(EnableKeepAliveTimer, (bool enable), enable)
MARL_RPC_ASYNC(IsSupportPositionVersion, ())
MARL_RPC_ASYNC(RequestDownload, (const DownloadRequestInfo& request), request)
MARL_RPC_ASYNC(GetBootInfo, (const ClientLoadingInfo& request), request)
MARL_RPC_ASYNC(GetUpgradeIdInfo, (const std::string& id), id)
MARL_RPC_ASYNC(GetUpgradeIdInfoByFile, (const std::string& ip, int port, long long size, bool isSupportTls), ip,
               port, size, isSupportTls)
MARL_RPC_ASYNC(PodCheckUpgrade, ())
MARL_RPC_ASYNC(PodStopCheckUpgrade, ())
MARL_RPC_ASYNC(DownloadFile,
               (const std::string& ip, int port, const std::string& path, long long size, bool isSupportTls), ip,
               port, path, size, isSupportTls)
MARL_RPC_ASYNC(GetTransferProgress, ())
MARL_RPC_ASYNC(StopTransfer, ())
MARL_RPC_ASYNC(SetIsSupportTls, (bool enable), enable)

#undef MARL_RPC_ASYNC
#undef MARL_RPC_METHOD
#undef MARL_RPC_LEADING

void RpcClientApi::AddRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<RpcClient>(false);
    RpcClientSignalsRegister_AddObserver(module->GetRpcClientSignals(), observer);
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "RpcClientApi::AddRpcClientObserver",
                                                   detail::kApiTag);
    } catch (...) {
    }
  }
}

void RpcClientApi::RemoveRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept {
  RpcClientSignalsRegister_RemoveObserver(observer);
}

}  // namespace marl::rpc_client
