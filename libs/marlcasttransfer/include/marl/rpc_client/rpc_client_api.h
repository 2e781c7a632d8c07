#pragma once

// The asynchronous client facade of the RPC client module.
//
// Every operation method copies its arguments into a task and returns at
// once; the task runs on the framework's logic executor, looks the module up
// by its interface type (RpcClient) and calls the operation of the same name.
// The answer comes back as its own job through the callback:
//   900200, "" and the operation's value       when the operation returned
//                                              (a false value is still 900200);
//   the exception's code and text and the      when the lookup (902001 "module
//   value type's default (false, 0, "",        not init") or the operation
//   ConnectState 0, a default record)          threw.
// A value that comes with a code other than 900200 means nothing: test the
// code first (ConnectState 0 reads Connected).
// Callbacks run on the logic executor, except PodGetStatus's, which runs on
// the callback executor. A failure of the method's own frame (copying,
// posting) is answered at once on the caller's thread, before the method
// returns, with the code and text of the framework's exception handler and
// the default value; no task runs then. A task or answer the executor drops
// unrun is answered 900599 "unfinished task handle!". An empty callback is
// allowed: the operation still runs and its outcome is told to nobody.
// Callbacks must not throw. The caller may release its arguments and
// callback on return. Each method is watched by ApiMonitor("marl.rpc_client",
// "rpc_client<Method>", 10 ms); each callback by ("marl.api.callback", same
// name, 10 ms).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_transfer/marlcasttransfer_export.h"
#include "marl/rpc_client/rpc_client_observer.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::rpc_client {

// Answer of an operation without a value: (code, message).
using ResultCallback = std::function<void(int code, const std::string& message)>;
// Answer of an operation with a value: (code, message, value).
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLCASTTRANSFER_EXPORT RpcClientApi {
 public:
  RpcClientApi() = delete;

  static void Connect(const std::string& ip, const ValueCallback<bool>& callback);
  static void Disconnect(const ValueCallback<bool>& callback);
  static void CastConnect(const ValueCallback<bool>& callback);
  static void CastReconnect(const ValueCallback<bool>& callback);
  static void GetLoginState(const ValueCallback<ConnectState>& callback);
  static void GetCastTransportState(const ValueCallback<ConnectState>& callback);
  static void GetHostInfo(const ValueCallback<HostInfo>& callback);
  static void Encrypt(const std::string& text, const ValueCallback<std::string>& callback);
  static void CastRequest(int reqId, const MediaInfo& media, const ResultCallback& callback);
  static void CastRestart(int reqId, const MediaInfo& media, const ResultCallback& callback);
  static void CastStop(int reqId, const ResultCallback& callback);
  static void EnableHighQuality(bool isHighQuality, const ResultCallback& callback);
  static void SetResolution(ResolutionType type, int fps, const ResultCallback& callback);
  static void GetStatus(const ResultCallback& callback);
  static void RecvShare(int reqId, const MediaInfo& media, const ResultCallback& callback);
  static void StopShare(int reqId, const ResultCallback& callback);
  static void RequestOpenCoopshare(const ResultCallback& callback);
  static void RequestStopCoopshare(const ResultCallback& callback);
  static void SyncApInfo(const std::string& info, const ResultCallback& callback);
  static void DisplayAuthCode(bool enable, const ResultCallback& callback);
  static void CoopshareAuthenticate(int reqId, const std::string& code, const ResultCallback& callback);
  static void CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                                 const std::vector<std::string>& maillist, const ResultCallback& callback);
  static void SetByod(bool enable, const ResultCallback& callback);
  static void PodControllerConnect(const ValueCallback<bool>& callback);
  static void PodControllerDisconnect(const ValueCallback<bool>& callback);
  static void GetPodControllerTransportState(const ValueCallback<ConnectState>& callback);
  // Answered on the callback executor.
  static void PodGetStatus(const ValueCallback<bool>& callback);
  static void PodIsSupportDisplay(const ValueCallback<bool>& callback);
  static void PodGetHostInfo(const ValueCallback<HostInfo>& callback);
  static void PodGetHostWanIp(const ValueCallback<std::string>& callback);
  static void PodStartShare(const ValueCallback<bool>& callback);
  static void PodStopShare(int sessionId, const ValueCallback<bool>& callback);
  static void PodIsSharingNow(const ValueCallback<bool>& callback);
  static void PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key,
                            const ValueCallback<bool>& callback);
  static void PodStopAudio(const ValueCallback<bool>& callback);
  static void PodMuteAudio(bool mute, const ValueCallback<bool>& callback);
  static void SetGadgetChannelType(bool bGadget, const ResultCallback& callback);
  static void GetGadgetChannelType(const ValueCallback<bool>& callback);
  static void GetHostWanIpByHostInfoService(const ValueCallback<std::string>& callback);
  static void SetGadgetLibInitState(bool state, const ResultCallback& callback);
  static void GetHostShareRouteInfo(const std::string& hwVersion, const ValueCallback<ShareRouteInfo>& callback);
  static void IsSupportProjection(const ValueCallback<bool>& callback);
  static void EnableKeepAliveTimer(bool enable, const ResultCallback& callback);
  static void IsSupportPositionVersion(const ValueCallback<bool>& callback);
  static void RequestDownload(const DownloadRequestInfo& request, const ValueCallback<DownloadServiceInfo>& callback);
  static void GetBootInfo(const ClientLoadingInfo& request, const ValueCallback<ClientBootInfo>& callback);
  static void GetUpgradeIdInfo(const std::string& id, const ValueCallback<UpgradeIdInfo>& callback);
  static void GetUpgradeIdInfoByFile(const std::string& ip, int port, long long size, bool isSupportTls,
                                     const ValueCallback<UpgradeIdInfo>& callback);
  static void PodCheckUpgrade(const ValueCallback<bool>& callback);
  static void PodStopCheckUpgrade(const ResultCallback& callback);
  static void DownloadFile(const std::string& ip, int port, const std::string& path, long long size,
                           bool isSupportTls, const ValueCallback<long long>& callback);
  static void GetTransferProgress(const ValueCallback<TransferProgress>& callback);
  static void StopTransfer(const ResultCallback& callback);
  static void SetIsSupportTls(bool enable, const ResultCallback& callback);

  // Registration on the caller's thread (no task, no callback): looks the
  // module up and connects the observer to all 41 of its signals
  // (RpcClientSignalsRegister_AddObserver). A missing module or any failure
  // is logged ("RpcClientApi::AddRpcClientObserver") and not told; signals
  // connected before a failure stay connected.
  static void AddRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer);
  // Ends every connection that registrations of the observer made (no module
  // lookup); the observer must still be alive.
  static void RemoveRpcClientObserver(const std::weak_ptr<RpcClientObserver>& observer) noexcept;
};

}  // namespace marl::rpc_client
