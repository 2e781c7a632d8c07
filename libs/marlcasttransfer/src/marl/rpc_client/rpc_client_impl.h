#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "marl/schema/ProjectionService.h"
#include "my_projection_notify_service_processor.h"
#include "projection_notify_service_proxy.h"
#include "rpc_context.h"

namespace marl::rpc_client {

class DPXController;
class INetFileClient;
class LoginImpl;

using ProjectionContext =
    RPCContext<PJ::ProjectionServiceConcurrentClient, ProjectionNotifyServiceProxy, MyProjectionNotifyServiceProcessor>;

// The RPC client module. Owns, from OnStart, the login client, the
// projection-notify proxy, the projection context "pjnotify" (port 64302) and
// the pod controller, relays their state signals on the framework's logic
// executor, and turns the host's projection notifications (arriving on the
// context's notify thread) into signals. Operations run on their caller's
// thread; the connection and projection operations must not be called before
// OnStart. OnStop disconnects the projection context and the pod controller
// and releases the proxy's reference to the module, so that the module can be
// destroyed afterwards.
class RpcClientImpl : public RpcClient,
                      public PJ::ProjectionNotifyServiceIf,
                      public std::enable_shared_from_this<RpcClientImpl> {
 public:
  RpcClientImpl();
  ~RpcClientImpl() override;
  RpcClientImpl(const RpcClientImpl&) = delete;
  RpcClientImpl& operator=(const RpcClientImpl&) = delete;

  void OnStart() override;
  void OnStop() override;

  RpcClientSignals& GetRpcClientSignals() override { return m_signals; }
  bool Connect(const std::string& ip) override;
  bool Disconnect() override;
  bool CastConnect() override;
  bool CastReconnect() override;
  ConnectState GetLoginState() override;
  ConnectState GetCastTransportState() override;
  HostInfo GetHostInfo() override;
  std::string Encrypt(const std::string& text) override;

  void CastRequest(int reqId, const MediaInfo& media) override;
  void CastRestart(int reqId, const MediaInfo& media) override;
  void CastStop(int reqId) override;
  void EnableHighQuality(bool isHighQuality) override;
  void SetResolution(ResolutionType type, int fps) override;
  void GetStatus() override;
  void RecvShare(int reqId, const MediaInfo& media) override;
  void StopShare(int reqId) override;
  void RequestOpenCoopshare() override;
  void RequestStopCoopshare() override;
  void SyncApInfo(const std::string& info) override;
  void DisplayAuthCode(bool enable) override;
  void CoopshareAuthenticate(int reqId, const std::string& code) override;
  void CoopshareShareFile(const std::string& fileid, CoopshareUploadType type,
                          const std::vector<std::string>& maillist) override;
  void SetByod(bool enable) override;

  bool PodControllerConnect() override;
  bool PodControllerDisconnect() override;
  ConnectState GetPodControllerTransportState() override;
  bool PodGetStatus() override;
  bool PodIsSupportDisplay() override;
  HostInfo PodGetHostInfo() override { return HostInfo(); }
  std::string PodGetHostWanIp() override { return {}; }
  bool PodStartShare() override;
  bool PodStopShare(int sessionId) override;
  bool PodIsSharingNow() override;
  bool PodStartAudio(const std::string& ip, int rtpPort, int rtcpPort, const std::string& key) override;
  bool PodStopAudio() override;
  bool PodMuteAudio(bool mute) override;

  void SetGadgetChannelType(bool bGadget) override;
  bool GetGadgetChannelType() override;
  std::string GetHostWanIpByHostInfoService() override;
  void SetGadgetLibInitState(bool state) override;
  ShareRouteInfo GetHostShareRouteInfo(const std::string& hwVersion) override;

  bool IsSupportProjection() override;
  void EnableKeepAliveTimer(bool enable) override;
  bool IsSupportPositionVersion() override;
  DownloadServiceInfo RequestDownload(const DownloadRequestInfo& request) override;
  ClientBootInfo GetBootInfo(const ClientLoadingInfo& request) override;
  UpgradeIdInfo GetUpgradeIdInfo(const std::string& id) override;

  UpgradeIdInfo GetUpgradeIdInfoByFile(const std::string& ip, int port, long long size, bool isSupportTls) override;
  bool PodCheckUpgrade() override;
  void PodStopCheckUpgrade() override;
  long long DownloadFile(const std::string& ip, int port, const std::string& path, long long size,
                         bool isSupportTls) override;
  TransferProgress GetTransferProgress() override;
  void StopTransfer() override;
  void SetIsSupportTls(bool enable) override;

  // The host's projection notifications, on the projection context's notify thread.
  void projectionSessionInit(int32_t reqId, int32_t sessionId, const PJ::MediaInfo& info) override;
  void projectionStart(int32_t sessionId) override;
  void projectionRestart(int32_t sessionId, const PJ::MediaInfo& info) override;
  void projectionStop(int32_t sessionId) override;
  void projectionReject(int32_t reqId) override;
  void keyframeRequest(int32_t reqId) override;
  void updateImagequality(int32_t reqId, int32_t imagequality) override;
  void setResolution(PJ::ResolutionType::type type, int32_t fps) override;
  void setIsTalking(bool isTalking) override;
  void recordStart(int32_t port) override;
  void recordReject(PJ::RejectReason::type reason) override;
  void recordStop() override;
  void updataVideoCapability(const std::string& videoParam) override;
  void updataStatus(const PJ::ProjectionStatus& status) override;
  void shareIncoming(const PJ::ShareInfo& info) override;
  void shareStop(int32_t reqId) override;
  void shareStreamStart(int32_t reqId, const PJ::MediaInfo& info) override;
  void recvShareReqFaile(int32_t reqId, PJ::RecvError::type err) override;
  void OpenCoopshare(const std::string& ip, int32_t port, PJ::CoopshareType::type type) override;
  void CloseCoopshare(int32_t flags) override;
  void updateCoopshareStatus(const PJ::CoopshareStatus& status) override;
  void updateCoopshareAvailableStatus(bool available) override;
  void updateAPInfo(const std::string& jsonVal) override;
  void coopshareAuthCodeShow(bool show, int32_t time) override;
  void coopshareAuthResult(int32_t reqId, const std::string& code, const std::string& token) override;
  void coopshareTokenExpired(const std::string& token) override;
  void uploadfileResponse(int32_t reqId, bool accept, const std::string& fileid, int32_t port) override;
  void updateCloudStorageStatus(bool enable) override;
  void updateCoopshareUploadingType(PJ::CoopshareUploadType::type type) override;
  void updateCoopshareUploadResult(const PJ::CoopshareUploadResultInfo& result) override;
  void updateSessionActive(int32_t iSessionId, bool active) override;
  void updateRecordStatus(PJ::RecordStatus::type eRecordStatus) override;
  void sendRecordData(int64_t packageIndex, const std::vector<std::string>& recordData) override;
  void updateResolution(const PJ::DevcieResolution& resolution) override;
  void updateBYOD(const PJ::BYODInfo& byodInfo) override;
  void updateHostBYODStatus(PJ::ByodStatus::type status) override;
  void updateEncodeResolution(int32_t width, int32_t height, int32_t fps) override;
  void updateBYODSwitchable(bool bSwitchable) override;

  // The projection context, for tests and the API layer.
  std::shared_ptr<ProjectionContext> GetProjectionContext() const { return m_pjContext; }

 private:
  using ProjectionCall = std::function<void(std::shared_ptr<PJ::ProjectionServiceConcurrentClient>)>;
  // Logs `entry`, queues `call` on the projection connection (logging `ok`
  // once sent) or logs `failed` when there is no connection.
  void PostProjectionCall(const std::string& entry, ProjectionCall call, const char* ok, const char* failed);
  void CopyLoginTarget();
  void SetFileClient(std::shared_ptr<INetFileClient> client);
  std::shared_ptr<INetFileClient> FileClient() const;

  std::shared_ptr<DPXController> m_podController;
  std::shared_ptr<LoginImpl> m_login;
  std::shared_ptr<ProjectionContext> m_pjContext;
  std::shared_ptr<ProjectionNotifyServiceProxy> m_notifyProxy;
  RpcClientSignals m_signals;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  mutable std::mutex m_fileClientMutex;
  std::shared_ptr<INetFileClient> m_fileClient;
  // The deadlines of the tunnel queries; never shared with callers' work.
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_watchExecutor;
};

}  // namespace marl::rpc_client
