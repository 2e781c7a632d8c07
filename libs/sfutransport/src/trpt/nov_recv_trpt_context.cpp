/*
 * Owns the receive transports of one channel together with the rate evaluator they share.
 * CreateDataTrpt and DestroyDataTrpt keep the type-keyed map and call CheckHost after each change,
 * so that one entry is marked as host. Acknowledgements go out through that host, while a measured
 * round trip is spread to all transports in the map. Audio transports are made here but stay
 * outside the map, so neither applies to them.
 */
#include "nov_recv_trpt_context.h"

#include "CmTrace.h"
#include "nov_aud_recv_trapt.h"
#include "nov_empty_trpt.h"
#include "nov_trpt_host.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novmed_recv_trpt_ctx";
}  // namespace

CmResultCode IRecvTrptContextApi::CreateInstance(CCmComAutoPtr<IRecvTrptContextApi>& out, const VideoTrptCtxInfo& info,
                                                 const NovTrptNegedFeature& feature) {
  out = new NovRecvTrptContext(info._confid, info._id, feature);
  return CM_OK;
}

NovRecvTrptContext::NovRecvTrptContext(const std::string& confid, uint64_t id, const NovTrptNegedFeature& feature)
    : _confid(confid), _id(id), _feature(feature) {
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "NovRecvTrptContext"
                     << " confid=" << _confid << " tid=" << _id
                     << " feam=" << static_cast<unsigned long>(_feature.feam));
  // Made in the body, when _confid, _id and _feature are already set. The inline forwarders in the
  // class use _rate_evaluate without a null check, so it has to exist from here on.
  INovRecvRateEvaluateApi::CreateInstance(_rate_evaluate, this, _confid, _id, _feature);
}

NovRecvTrptContext::~NovRecvTrptContext() {
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "~NovRecvTrptContext");
  // The evaluator holds this object as its owner and goes first. Clearing the map here drops the
  // transports while _rsfec_ctx still exists; left to member destruction, _trpts would go after
  // it.
  _rate_evaluate.reset();
  _trpts.clear();
}

CmResultCode NovRecvTrptContext::CreateDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) {
  if (_trpts.count(type)) {
    CM_ERROR_TRACE_THIS("[TFRCV]:"
                        << "CreateDataTrpt"
                        << " found appt=" << static_cast<long>(type));
    return CM_ERROR_FOUND;
  }
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "CreateDataTrpt"
                     << " appt=" << static_cast<long>(type));
  CCmComAutoPtr<NovMediaRecvTrpt> made(new NovMediaRecvTrpt(type, this));
  _trpts[type] = made;
  trpt = made.Get();
  CheckHost();
  return CM_OK;
}

CmResultCode NovRecvTrptContext::DestroyDataTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) {
  CM_ASSERTE_RETURN_AT(kSource, trpt != nullptr, CM_ERROR_FAILURE);
  const int type = trpt->GetAppType();
  auto it = _trpts.find(type);
  // A matching type is not enough: a transport of the same type made by another context is
  // refused, and the caller's holder is then left untouched.
  if (it == _trpts.end() || static_cast<ITrptRecvApi*>(it->second.Get()) != trpt.Get()) {
    CM_ERROR_TRACE_THIS("[TFRCV]:"
                        << "DestroyDataTrpt"
                        << " not found appt=" << static_cast<long>(type));
    return CM_ERROR_NOT_FOUND;
  }
  CM_INFO_TRACE_THIS("[TFRCV]:"
                     << "DestroyDataTrpt"
                     << " appt=" << static_cast<long>(type));
  _trpts.erase(it);
  trpt = nullptr;
  CheckHost();
  return CM_OK;
}

// Types other than audio get an empty transport instead of an error, so this call succeeds for any
// type. Nothing is recorded, which is why DestroyAudioTrpt just drops the caller's reference.
CmResultCode NovRecvTrptContext::CreateAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt, MEDTRPT_APP_TYPE type) {
  if (type == MEDTRPT_APP_AUDIO) {
    trpt = new NovAudRecvTrapt(type);
    return CM_OK;
  }
  trpt = new NovEmptyRecvTrpt(type);
  return CM_OK;
}

CmResultCode NovRecvTrptContext::DestroyAudioTrpt(CCmComAutoPtr<ITrptRecvApi>& trpt) {
  trpt = nullptr;
  return CM_OK;
}

void NovRecvTrptContext::CheckHost() {
  if (!MarkHostTrpt(_trpts)) {
    CM_ERROR_TRACE_THIS("[TFRCV]:"
                        << "CheckHost"
                        << " not found");
  }
}

NovMediaRecvTrpt* NovRecvTrptContext::GetHostEntity() {
  for (auto& [type, t] : _trpts) {
    if (t->_host) return t.Get();
  }
  CM_ERROR_TRACE_THIS("[TFRCV]:"
                      << "GetHostEntity"
                      << " not found hostentity");
  return nullptr;
}

// An echo of 1000 with 30 ms of hold, seen at 1080, gives 50 ms. A sum at or past now gives 0
// instead of wrapping to a huge unsigned value.
void NovRecvTrptContext::UpdateRTTByEcho(const AckFields& ack, int64_t now) {
  const uint32_t n = static_cast<uint32_t>(now);
  const uint32_t sent = ack._echo_ts + ack._hold_ms;
  const uint32_t rtt = sent < n ? n - sent : 0;
  for (auto& [type, t] : _trpts) t->SetRTT(rtt);
}

void NovRecvTrptContext::SendAck(const AckFields& ack, int64_t now) {
  NovMediaRecvTrpt* host = GetHostEntity();
  // Without a host the acknowledgement is dropped, not queued for later.
  if (!host) {
    CM_ERROR_TRACE_THIS("[TFRCV]:"
                        << "SendAck"
                        << " fwkptr=null");
    return;
  }
  host->GenFlowCtrlDataAndSink(ack, now);
}

}  // namespace nov
