#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marl/schema/ProjectionNotifyService.h"

namespace marl::rpc_client {

// The handler the projection-notify processor calls: forwards each host
// notification to the target set with SetHandler, and drops it while none is
// set. updateAPInfo and updateEncodeResolution are consumed and never
// forwarded. Runs on the notify thread; SetHandler is called once before the
// proxy is handed to a connection, so the target needs no lock.
class ProjectionNotifyServiceProxy : public PJ::ProjectionNotifyServiceIf {
 public:
  ProjectionNotifyServiceProxy() = default;

  // Takes a strong reference to `handler` and releases the previous one.
  void SetHandler(std::shared_ptr<PJ::ProjectionNotifyServiceIf> handler) { m_target = std::move(handler); }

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

 private:
  std::shared_ptr<PJ::ProjectionNotifyServiceIf> m_target;
};

}  // namespace marl::rpc_client
