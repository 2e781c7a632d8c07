#pragma once

// The exported synchronous functions of the RPC client.
//
// Each function runs the RpcClientApi method of the same name and blocks the
// calling thread for its answer, returned as marl::Response {value, code,
// message}: 900200 with the value and an empty message, or the reported
// failure's code and message with the value type's default (false, 0, "",
// ConnectState 0, the default record). They never throw.
// - The first group waits without limit, as long as the module operation
//   takes (ApiMonitor "marl.rpc_client", bare function name, 50 ms). A task
//   the framework drops ends the wait with 900599 "unfinished task handle!".
// - The second group waits at most 5 s (monitor 10 ms). Past that the answer
//   is 902007 "Sync call timeout" with the default value; the operation is
//   not cancelled and its late answer is discarded.
// On a time-out, as on every failure, the value means nothing: in particular
// a ConnectState of 0 (Connected) must not be read unless the code is 900200.
// The functions are for the application's own threads. Called on a thread of
// a framework executor, where the wait could hold up the very executor that
// must answer, they log it and answer at once 900400 "Sync call on framework
// executor thread" without starting the operation.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/response.h"
#include "marl/rpc_client/rpc_client_observer.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::rpc_client {

// Without limit.
MARLCASTTRANSFER_EXPORT Response<bool> Connect(const std::string& ip) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> Disconnect() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> CastConnect() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> CastReconnect() noexcept;
MARLCASTTRANSFER_EXPORT Response<HostInfo> GetHostInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> Encrypt(const std::string& text) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodControllerConnect() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodControllerDisconnect() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> IsSupportPositionVersion() noexcept;
MARLCASTTRANSFER_EXPORT Response<DownloadServiceInfo> RequestDownload(const DownloadRequestInfo& request) noexcept;
MARLCASTTRANSFER_EXPORT Response<ClientBootInfo> GetBootInfo(const ClientLoadingInfo& request) noexcept;
MARLCASTTRANSFER_EXPORT Response<UpgradeIdInfo> GetUpgradeIdInfo(const std::string& id) noexcept;
MARLCASTTRANSFER_EXPORT Response<UpgradeIdInfo> GetUpgradeIdInfoByFile(const std::string& ip, int port,
                                                                       long long size, bool isSupportTls) noexcept;

// At most 5 s.
MARLCASTTRANSFER_EXPORT Response<ConnectState> GetLoginState() noexcept;
MARLCASTTRANSFER_EXPORT Response<ConnectState> GetCastTransportState() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CastRequest(int reqId, const MediaInfo& media) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CastRestart(int reqId, const MediaInfo& media) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CastStop(int reqId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> EnableHighQuality(bool isHighQuality) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetResolution(ResolutionType type, int fps) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> GetStatus() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> RecvShare(int reqId, const MediaInfo& media) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopShare(int reqId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> RequestOpenCoopshare() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> RequestStopCoopshare() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SyncApInfo(const std::string& info) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> DisplayAuthCode(bool enable) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CoopshareAuthenticate(int reqId, const std::string& code) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                                                               const std::vector<std::string>& maillist) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetByod(bool enable) noexcept;
MARLCASTTRANSFER_EXPORT Response<ConnectState> GetPodControllerTransportState() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodIsSupportDisplay() noexcept;
MARLCASTTRANSFER_EXPORT Response<HostInfo> PodGetHostInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> PodGetHostWanIp() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodStartShare() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodStopShare(int sessionId) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodIsSharingNow() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort,
                                                     const std::string& key) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodStopAudio() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodMuteAudio(bool mute) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetGadgetChannelType(bool bGadget) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> GetGadgetChannelType() noexcept;
MARLCASTTRANSFER_EXPORT Response<std::string> GetHostWanIpByHostInfoService() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetGadgetLibInitState(bool state) noexcept;
MARLCASTTRANSFER_EXPORT Response<ShareRouteInfo> GetHostShareRouteInfo(const std::string& hwVersion) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> IsSupportProjection() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> EnableKeepAliveTimer(bool enable) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> PodCheckUpgrade() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> PodStopCheckUpgrade() noexcept;
MARLCASTTRANSFER_EXPORT Response<long long> DownloadFile(const std::string& ip, int port, const std::string& path,
                                                         long long size, bool isSupportTls) noexcept;
MARLCASTTRANSFER_EXPORT Response<TransferProgress> GetTransferProgress() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> StopTransfer() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetIsSupportTls(bool enable) noexcept;

// Hands the callback to RpcClientApi::PodGetStatus and returns at once
// (monitor "PodGetStatus", 10 ms); the pod's status reaches the callback
// later, on the callback executor.
MARLCASTTRANSFER_EXPORT void PodGetStatus(
    const std::function<void(int code, const std::string& message, bool status)>& callback) noexcept;

// Forward to RpcClientApi::AddRpcClientObserver / RemoveRpcClientObserver.
MARLCASTTRANSFER_EXPORT void AddRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept;
MARLCASTTRANSFER_EXPORT void RemoveRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept;

namespace detail {
// Test hooks. The bound of the limited group (a limit of 0 restores 5 s).
MARLCASTTRANSFER_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
MARLCASTTRANSFER_EXPORT std::chrono::nanoseconds SyncCallLimit() noexcept;
// While set, every RpcClientApi operation method fails in its own frame
// (std::bad_alloc, as an allocation failure while copying would), so that
// the answer on the caller's thread can be observed.
MARLCASTTRANSFER_EXPORT void SetMethodFrameFault(bool enabled) noexcept;
}  // namespace detail

}  // namespace marl::rpc_client
