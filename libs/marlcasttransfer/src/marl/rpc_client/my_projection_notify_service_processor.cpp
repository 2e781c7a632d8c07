#include "my_projection_notify_service_processor.h"

#include <set>

namespace marl::rpc_client {

bool MyProjectionNotifyServiceProcessor::IsKnownMethod(const std::string& name) {
  static const std::set<std::string> kMethods = {
      "projectionSessionInit", "projectionStart", "projectionRestart", "projectionStop",
      "projectionReject", "keyframeRequest", "updateImagequality", "setResolution",
      "setIsTalking", "recordStart", "recordReject", "recordStop",
      "updataVideoCapability", "updataStatus", "shareIncoming", "shareStop",
      "shareStreamStart", "recvShareReqFaile", "OpenCoopshare", "CloseCoopshare",
      "updateCoopshareStatus", "updateCoopshareAvailableStatus", "updateAPInfo", "coopshareAuthCodeShow",
      "coopshareAuthResult", "coopshareTokenExpired", "uploadfileResponse", "updateCloudStorageStatus",
      "updateCoopshareUploadingType", "updateCoopshareUploadResult", "updateSessionActive", "updateRecordStatus",
      "sendRecordData", "updateResolution", "updateBYOD", "updateHostBYODStatus",
      "updateEncodeResolution", "updateBYODSwitchable",
  };
  return kMethods.count(name) != 0;
}

bool MyProjectionNotifyServiceProcessor::dispatchCall(apache::thrift::protocol::TProtocol* iprot,
                                                      apache::thrift::protocol::TProtocol* oprot,
                                                      const std::string& fname, int32_t seqid, void* callContext) {
  if (IsKnownMethod(fname)) {
    PJ::ProjectionNotifyServiceProcessor::dispatchCall(iprot, oprot, fname, seqid, callContext);
    return true;
  }
  iprot->skip(apache::thrift::protocol::T_STRUCT);
  iprot->readMessageEnd();
  iprot->getTransport()->readEnd();
  return true;
}

}  // namespace marl::rpc_client
