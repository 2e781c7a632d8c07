// Pass-through transports for media kinds without a real transport: the
// send side hands every block straight to its sink, the receive side every
// arriving block to its sink as media. Network thread only.
#pragma once

#include "nov_trpt_api.h"

namespace nov {

// Keeps no counters, cache or rate state, which is why most of the interface is answered inline
// with a fixed result.
class NovEmptySendTrpt : public ITrptSendApi {
 public:
  explicit NovEmptySendTrpt(MEDTRPT_APP_TYPE type);
  ~NovEmptySendTrpt() override;

  CmResultCode Start(const RateConfig& rate, const SendTrptConfig& cfg) override;
  // Leaves `_sink` set, so SendData keeps forwarding after Stop; callers must end their calls
  // before the sink goes away.
  CmResultCode Stop() override { return CM_OK; }
  CmResultCode SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) override;
  // The metric queries fail and leave the output untouched, so callers must check the result
  // before reading it.
  CmResultCode GetSendTrptStatis(NetTrptStatis&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetSendReportMetrics(SendNetTrptStatis&) const override { return CM_ERROR_FAILURE; }
  MEDTRPT_APP_TYPE GetAppType() const override { return _type; }
  CmResultCode GetSendAudioChannelInfoMetrics(NetTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetSendSvcAudioInfo(DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  // Configuration and rate requests are refused rather than silently accepted, as nothing here
  // could apply them.
  CmResultCode UpdateConfigure(bool) override { return CM_ERROR_FAILURE; }
  CmResultCode UpdateMediaRequestRate(uint32_t) override { return CM_ERROR_FAILURE; }
  // Acks have no effect because no sent block is kept for repair.
  void RecvNackAck(NetTrptNackAck&) override {}
  void RecvLossAck(uint32_t, uint32_t) override {}
  void RecvNetAck(const ITrptRecvSink::NetAckInfo&) override {}
  void RecvAudQosAck(const ITrptRecvSink::NetAudAckInfo&) override {}
  void OnRecvBatchActiveAck(ITrptRecvSink::NetTrptBatchActiveAck&) override {}
  void NotifyRecvMediaData(int64_t) override {}
  void NotifyNetworkRateIndication(int, uint32_t) override {}
  void SetMaxProbeNetRate(uint32_t) override {}
  void SetSpeedUpSendFlag(bool) override {}
  int SendAppProbeData(const NovAppNetProbe&) override { return -1; }
  void UpdateBaseConnType(bool) override {}
  void ClearMediaCache() override {}

 private:
  // Borrowed from the Start configuration and not deleted here; null until Start.
  ITrptSendSink* _sink = nullptr;
  MEDTRPT_APP_TYPE _type;
};

// The receiving counterpart holds its own sink and shares no state with the send side.
class NovEmptyRecvTrpt : public ITrptRecvApi {
 public:
  explicit NovEmptyRecvTrpt(MEDTRPT_APP_TYPE type);
  ~NovEmptyRecvTrpt() override;

  CmResultCode Start(const RecvTrptConfig& cfg) override;
  // As on the send side, the sink stays set.
  CmResultCode Stop() override { return CM_OK; }
  CmResultCode OnReceiveData(CCmMessageBlock& data, int64_t now) override;
  // Failure here means that no statistics exist, not that reception broke.
  CmResultCode GetReceiveTrptStatis(NetTrptStatis&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetRecvTrptAudioInfo(RecvTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetRecvSvcAudioInfo(DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  void UpdateAudJitterBuffState(uint32_t, uint32_t) override {}
  MEDTRPT_APP_TYPE GetAppType() const override { return _type; }
  void UpdateBaseConnType(bool) override {}

 private:
  MEDTRPT_APP_TYPE _type;
  ITrptRecvSink* _sink = nullptr;
};

}  // namespace nov
