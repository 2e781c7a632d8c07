// The send half of an audio media channel. Beside the audio sender it owns,
// it runs a 20 ms work timer and silence and keep-alive probes, passes encoded
// PDUs on to the channel's send sink, takes in the peer's acknowledgements and
// keeps the statistics the channel reads. Reference counted;
// every call and the timer run on the channel's network thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nov_aud_sender.h"
#include "nov_trpt_api.h"

namespace nov {

class NovAudSendTrapt : public ITrptSendApi, public ITrptTimerSink, public ITrptAudOwnerApi {
 public:
  explicit NovAudSendTrapt(MEDTRPT_APP_TYPE type);
  ~NovAudSendTrapt() override;

  CmResultCode Start(const RateConfig& rate, const SendTrptConfig& cfg) override;
  CmResultCode Stop() override;
  CmResultCode SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) override;
  // Loss is reported once more 5 s after the last loss report, then 0.
  CmResultCode GetSendTrptStatis(NetTrptStatis& st) const override;
  CmResultCode GetSendReportMetrics(SendNetTrptStatis&) const override { return CM_ERROR_FAILURE; }
  MEDTRPT_APP_TYPE GetAppType() const override { return _app_type; }
  CmResultCode GetSendAudioChannelInfoMetrics(NetTrptAudioChannelInfo& info) const override;
  CmResultCode GetSendSvcAudioInfo(DevmanAudioInfo& info) const override;
  CmResultCode UpdateConfigure(bool) override { return CM_ERROR_FAILURE; }
  CmResultCode UpdateMediaRequestRate(uint32_t) override { return CM_ERROR_FAILURE; }
  void RecvNackAck(NetTrptNackAck& ack) override;
  void RecvLossAck(uint32_t loss, uint32_t lost) override;
  void RecvNetAck(const ITrptRecvSink::NetAckInfo& info) override;
  void RecvAudQosAck(const ITrptRecvSink::NetAudAckInfo& info) override { _sender.SetAudQosAck(info); }
  void OnRecvBatchActiveAck(ITrptRecvSink::NetTrptBatchActiveAck& ack) override;
  void NotifyRecvMediaData(int64_t now) override;
  void NotifyNetworkRateIndication(int ind, uint32_t rate) override;
  void SetMaxProbeNetRate(uint32_t) override {}
  void SetSpeedUpSendFlag(bool) override {}
  int SendAppProbeData(const NovAppNetProbe& probe) override;
  void UpdateBaseConnType(bool) override {}
  void ClearMediaCache() override {}

  CmResultCode SendOut(CCmMessageBlock& pdu, int64_t now) override;
  void OnSendStatics(uint32_t rate) override;
  void OnTimerTrigger(ITrptTimer* timer) override;

  // A kind-2 probe straight to the sink, outside SendOut's bookkeeping.
  void SendProbeAsKeepAlive(int64_t now);
  void PrintfStatisInfo(int64_t now);

  NovAudSender& Sender() { return _sender; }
  ITrptTimer* WorkTimer() const { return _work_timer.get(); }

 private:
  MEDTRPT_APP_TYPE _app_type;
  ITrptSendSink* _ssink = nullptr;
  IPlatformApi* _platform = nullptr;
  std::unique_ptr<ITrptTimer> _work_timer;
  bool _keepalive = false;
  bool _reltcpf = false;
  uint32_t _rtt = 0;
  uint32_t _jitt = 0;
  uint32_t _loss = 0;
  uint32_t _send_rate = 0;
  int64_t _last_loss_ack_time = 0;
  mutable NetTrptStatis _net_statis;
  mutable NetTrptStatis _net_statis_snapshot;
  bool _keepalive_started = false;
  int64_t _last_keepalive_time = 0;
  NovAudSender _sender;
  int64_t _last_print_time = 0;
  uint32_t _raw_num = 0;
  int64_t _last_send_time = 0;
  uint64_t _trptid = 0;
  std::string _confid;
  uint32_t _loss_pacet_num = 0;
  uint32_t _max_loss_rate = 0;
  uint32_t _max_rtt = 0;
  uint32_t _media_cnt = 0;
  int64_t _last_recv_media_time = 0;
};

}  // namespace nov
