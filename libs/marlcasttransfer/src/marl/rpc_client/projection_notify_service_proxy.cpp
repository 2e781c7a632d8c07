#include "projection_notify_service_proxy.h"

namespace marl::rpc_client {

#define FORWARD(call) \
  if (m_target) m_target->call

void ProjectionNotifyServiceProxy::projectionSessionInit(int32_t reqId, int32_t sessionId, const PJ::MediaInfo& info) {
  FORWARD(projectionSessionInit(reqId, sessionId, info));
}
void ProjectionNotifyServiceProxy::projectionStart(int32_t sessionId) { FORWARD(projectionStart(sessionId)); }
void ProjectionNotifyServiceProxy::projectionRestart(int32_t sessionId, const PJ::MediaInfo& info) {
  FORWARD(projectionRestart(sessionId, info));
}
void ProjectionNotifyServiceProxy::projectionStop(int32_t sessionId) { FORWARD(projectionStop(sessionId)); }
void ProjectionNotifyServiceProxy::projectionReject(int32_t reqId) { FORWARD(projectionReject(reqId)); }
void ProjectionNotifyServiceProxy::keyframeRequest(int32_t reqId) { FORWARD(keyframeRequest(reqId)); }
void ProjectionNotifyServiceProxy::updateImagequality(int32_t reqId, int32_t imagequality) {
  FORWARD(updateImagequality(reqId, imagequality));
}
void ProjectionNotifyServiceProxy::setResolution(PJ::ResolutionType::type type, int32_t fps) {
  FORWARD(setResolution(type, fps));
}
void ProjectionNotifyServiceProxy::setIsTalking(bool isTalking) { FORWARD(setIsTalking(isTalking)); }
void ProjectionNotifyServiceProxy::recordStart(int32_t port) { FORWARD(recordStart(port)); }
void ProjectionNotifyServiceProxy::recordReject(PJ::RejectReason::type reason) { FORWARD(recordReject(reason)); }
void ProjectionNotifyServiceProxy::recordStop() { FORWARD(recordStop()); }
void ProjectionNotifyServiceProxy::updataVideoCapability(const std::string& videoParam) {
  FORWARD(updataVideoCapability(videoParam));
}
void ProjectionNotifyServiceProxy::updataStatus(const PJ::ProjectionStatus& status) { FORWARD(updataStatus(status)); }
void ProjectionNotifyServiceProxy::shareIncoming(const PJ::ShareInfo& info) { FORWARD(shareIncoming(info)); }
void ProjectionNotifyServiceProxy::shareStop(int32_t reqId) { FORWARD(shareStop(reqId)); }
void ProjectionNotifyServiceProxy::shareStreamStart(int32_t reqId, const PJ::MediaInfo& info) {
  FORWARD(shareStreamStart(reqId, info));
}
void ProjectionNotifyServiceProxy::recvShareReqFaile(int32_t reqId, PJ::RecvError::type err) {
  FORWARD(recvShareReqFaile(reqId, err));
}
void ProjectionNotifyServiceProxy::OpenCoopshare(const std::string& ip, int32_t port, PJ::CoopshareType::type type) {
  FORWARD(OpenCoopshare(ip, port, type));
}
void ProjectionNotifyServiceProxy::CloseCoopshare(int32_t flags) { FORWARD(CloseCoopshare(flags)); }
void ProjectionNotifyServiceProxy::updateCoopshareStatus(const PJ::CoopshareStatus& status) {
  FORWARD(updateCoopshareStatus(status));
}
void ProjectionNotifyServiceProxy::updateCoopshareAvailableStatus(bool available) {
  FORWARD(updateCoopshareAvailableStatus(available));
}
void ProjectionNotifyServiceProxy::updateAPInfo(const std::string&) {}
void ProjectionNotifyServiceProxy::coopshareAuthCodeShow(bool show, int32_t time) {
  FORWARD(coopshareAuthCodeShow(show, time));
}
void ProjectionNotifyServiceProxy::coopshareAuthResult(int32_t reqId, const std::string& code,
                                                       const std::string& token) {
  FORWARD(coopshareAuthResult(reqId, code, token));
}
void ProjectionNotifyServiceProxy::coopshareTokenExpired(const std::string& token) {
  FORWARD(coopshareTokenExpired(token));
}
void ProjectionNotifyServiceProxy::uploadfileResponse(int32_t reqId, bool accept, const std::string& fileid,
                                                      int32_t port) {
  FORWARD(uploadfileResponse(reqId, accept, fileid, port));
}
void ProjectionNotifyServiceProxy::updateCloudStorageStatus(bool enable) { FORWARD(updateCloudStorageStatus(enable)); }
void ProjectionNotifyServiceProxy::updateCoopshareUploadingType(PJ::CoopshareUploadType::type type) {
  FORWARD(updateCoopshareUploadingType(type));
}
void ProjectionNotifyServiceProxy::updateCoopshareUploadResult(const PJ::CoopshareUploadResultInfo& result) {
  FORWARD(updateCoopshareUploadResult(result));
}
void ProjectionNotifyServiceProxy::updateSessionActive(int32_t iSessionId, bool active) {
  FORWARD(updateSessionActive(iSessionId, active));
}
void ProjectionNotifyServiceProxy::updateRecordStatus(PJ::RecordStatus::type eRecordStatus) {
  FORWARD(updateRecordStatus(eRecordStatus));
}
void ProjectionNotifyServiceProxy::sendRecordData(int64_t packageIndex, const std::vector<std::string>& recordData) {
  FORWARD(sendRecordData(packageIndex, recordData));
}
void ProjectionNotifyServiceProxy::updateResolution(const PJ::DevcieResolution& resolution) {
  FORWARD(updateResolution(resolution));
}
void ProjectionNotifyServiceProxy::updateBYOD(const PJ::BYODInfo& byodInfo) { FORWARD(updateBYOD(byodInfo)); }
void ProjectionNotifyServiceProxy::updateHostBYODStatus(PJ::ByodStatus::type status) {
  FORWARD(updateHostBYODStatus(status));
}
void ProjectionNotifyServiceProxy::updateEncodeResolution(int32_t, int32_t, int32_t) {}
void ProjectionNotifyServiceProxy::updateBYODSwitchable(bool bSwitchable) { FORWARD(updateBYODSwitchable(bSwitchable)); }

#undef FORWARD

}  // namespace marl::rpc_client
