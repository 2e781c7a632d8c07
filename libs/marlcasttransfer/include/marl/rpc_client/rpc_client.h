#pragma once

// The RPC client module: login to a room host, the projection connection with
// the host's notifications, host queries, file transfer and the pod
// controller. Other libraries find it through the module manager by this type
// and call its operations directly; the order of the virtual operations is a
// contract between libraries and must not change.
//
// Threads: operations run on their caller's thread; the connection work runs
// on the module's own executors and signals are delivered on the executors
// their handlers were connected with. Connection operations answer whether
// the request was handed on; outcomes arrive as signals.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/rpc_client/rpc_client_signals.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::rpc_client {

class __attribute__((visibility("default"))) RpcClient : public marl::base::module::Module {
 public:
  ~RpcClient() override = default;

  virtual RpcClientSignals& GetRpcClientSignals() = 0;

  // Login session and projection connection.
  virtual bool Connect(const std::string& ip) = 0;
  virtual bool Disconnect() = 0;
  virtual bool CastConnect() = 0;
  virtual bool CastReconnect() = 0;
  virtual ConnectState GetLoginState() = 0;
  virtual ConnectState GetCastTransportState() = 0;
  virtual HostInfo GetHostInfo() = 0;
  // Base64 of the text encrypted for the room side; empty on any failure.
  virtual std::string Encrypt(const std::string& text) = 0;

  // One-way projection requests; dropped (and logged) while the projection
  // connection is not up. The host answers, if at all, with signals.
  virtual void CastRequest(int reqId, const MediaInfo& media) = 0;
  virtual void CastRestart(int reqId, const MediaInfo& media) = 0;
  virtual void CastStop(int reqId) = 0;
  virtual void EnableHighQuality(bool isHighQuality) = 0;
  virtual void SetResolution(ResolutionType type, int fps) = 0;
  virtual void GetStatus() = 0;
  virtual void RecvShare(int reqId, const MediaInfo& media) = 0;
  virtual void StopShare(int reqId) = 0;
  virtual void RequestOpenCoopshare() = 0;
  virtual void RequestStopCoopshare() = 0;
  virtual void SyncApInfo(const std::string& info) = 0;
  virtual void DisplayAuthCode(bool enable) = 0;
  virtual void CoopshareAuthenticate(int reqId, const std::string& code) = 0;
  virtual void CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                                  const std::vector<std::string>& maillist) = 0;
  virtual void SetByod(bool enable) = 0;

  // Pod controller; false (Disconnected for the state) before OnStart. The
  // queued pod calls answer true once queued.
  virtual bool PodControllerConnect() = 0;
  virtual bool PodControllerDisconnect() = 0;
  virtual ConnectState GetPodControllerTransportState() = 0;
  virtual bool PodGetStatus() = 0;
  virtual bool PodIsSupportDisplay() = 0;
  virtual HostInfo PodGetHostInfo() = 0;   // always the empty record
  virtual std::string PodGetHostWanIp() = 0;  // always empty
  virtual bool PodStartShare() = 0;
  virtual bool PodStopShare(int sessionId) = 0;
  virtual bool PodIsSharingNow() = 0;
  virtual bool PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key) = 0;
  virtual bool PodStopAudio() = 0;
  virtual bool PodMuteAudio(bool mute) = 0;

  // Whether the host is reached through the pod's USB tunnel.
  virtual void SetGadgetChannelType(bool bGadget) = 0;
  virtual bool GetGadgetChannelType() = 0;
  // Blocking queries through the pod's tunnel, bounded by a 1.5 s watchdog.
  virtual std::string GetHostWanIpByHostInfoService() = 0;
  virtual void SetGadgetLibInitState(bool state) = 0;
  virtual ShareRouteInfo GetHostShareRouteInfo(const std::string& hwVersion) = 0;

  // Blocking requests on the login session.
  virtual bool IsSupportProjection() = 0;
  virtual void EnableKeepAliveTimer(bool enable) = 0;
  virtual bool IsSupportPositionVersion() = 0;
  virtual DownloadServiceInfo RequestDownload(const DownloadRequestInfo& request) = 0;
  virtual ClientBootInfo GetBootInfo(const ClientLoadingInfo& request) = 0;
  virtual UpgradeIdInfo GetUpgradeIdInfo(const std::string& id) = 0;

  // File transfer through the pod's tunnel; blocks the caller for the whole
  // transfer. Progress and stop may come from other threads meanwhile.
  virtual UpgradeIdInfo GetUpgradeIdInfoByFile(const std::string& ip, int port, long long size,
                                               bool isSupportTls) = 0;
  virtual bool PodCheckUpgrade() = 0;
  virtual void PodStopCheckUpgrade() = 0;
  virtual long long DownloadFile(const std::string& ip, int port, const std::string& path, long long size,
                                 bool isSupportTls) = 0;
  virtual TransferProgress GetTransferProgress() = 0;
  virtual void StopTransfer() = 0;
  virtual void SetIsSupportTls(bool enable) = 0;
};

}  // namespace marl::rpc_client
