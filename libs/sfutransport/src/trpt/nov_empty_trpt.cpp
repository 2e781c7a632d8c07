/*
 * Forwards each block to the sink kept by Start, within the caller's own call and without
 * queueing. Data that arrives while no sink is set fails with CM_ERROR_FAILURE.
 */
#include "nov_empty_trpt.h"

#include "CmTrace.h"

namespace nov {

NovEmptySendTrpt::NovEmptySendTrpt(MEDTRPT_APP_TYPE type) : _type(type) {
  CM_INFO_TRACE_THIS("[SMPTRPT]:" << "NovEmptySendTrpt" << " apptype=" << static_cast<long>(type));
}

NovEmptySendTrpt::~NovEmptySendTrpt() { CM_INFO_TRACE_THIS("[SMPTRPT]:" << "~NovEmptySendTrpt"); }

CmResultCode NovEmptySendTrpt::Start(const RateConfig&, const SendTrptConfig& cfg) {
  _sink = cfg.sink;
  return CM_OK;
}

CmResultCode NovEmptySendTrpt::SendData(CCmMessageBlock& data, const DataAttr&, int64_t) {
  // Not started: nothing to hand the block to.
  if (_sink == nullptr) return CM_ERROR_FAILURE;
  // The sink's result goes back unchanged, so the caller sees its send errors directly.
  return _sink->SendTrptPacket(data);
}

NovEmptyRecvTrpt::NovEmptyRecvTrpt(MEDTRPT_APP_TYPE type) : _type(type) {
  CM_INFO_TRACE_THIS("[SMPTRPT]:" << "NovEmptyRecvTrpt" << " apptype=" << static_cast<long>(type));
}

NovEmptyRecvTrpt::~NovEmptyRecvTrpt() { CM_INFO_TRACE_THIS("[SMPTRPT]:" << "~NovEmptyRecvTrpt"); }

CmResultCode NovEmptyRecvTrpt::Start(const RecvTrptConfig& cfg) {
  // A null sink is accepted here and shows up only when OnReceiveData fails.
  _sink = cfg.sink;
  return CM_OK;
}

CmResultCode NovEmptyRecvTrpt::OnReceiveData(CCmMessageBlock& data, int64_t now) {
  if (_sink == nullptr) return CM_ERROR_FAILURE;
  // CM_OK means that the block was handed over, not that the sink could use it.
  _sink->OnRecvMediaData(data, now);
  return CM_OK;
}

}  // namespace nov
