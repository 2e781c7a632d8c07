// The send transport of real-time video or data: takes the medium's media
// packets through its send policy to its sender, sends within the budget its
// context's scheduler grants, keeps the peer's acknowledgements flowing to
// the sender and the rate evaluator, announces the encodable rate to its
// sink, and keeps an idle path alive with probes. Network thread only; the
// work timer fires there.
#pragma once

#include <cstdint>
#include <memory>

#include "nov_rate_evaluate.h"
#include "nov_send_policy.h"
#include "nov_sender.h"
#include "nov_trpt_api.h"

namespace nov {

class NovMediaSendTrpt;
class RsFecContext;

// The send transport context, as its transports see it.
class ISendTrptOwner {
 public:
  static bool InSubSendGroup(MEDTRPT_APP_TYPE type) { return type == MEDTRPT_APP_COOP_3 || type == MEDTRPT_APP_COOP_4; }
  virtual ~ISendTrptOwner() = default;
  virtual RsFecContext& GetRsFecContext() = 0;
  virtual void StartupEvaluate(StartupInfo& info) = 0;
  virtual void SetRelTcpFlag(bool on) = 0;
  virtual void WorkEvaluate(int64_t now) = 0;
  virtual void OnRecvLossRateAck(uint32_t loss, int64_t now) = 0;
  virtual void OnRecvNetAck(const ITrptRecvSink::NetAckInfo& ack) = 0;
  virtual void OnUpdateConfigure(NovMediaSendTrpt* inst, bool istcp, bool bss) = 0;
  virtual INovSendRateEvaluateApi* GetRateEvaluate() = 0;
  virtual void UpdateAppSender(int64_t now, NovMediaSendTrpt* inst, bool isnew) = 0;
  virtual void AddSentBits(int64_t now, uint32_t bits) = 0;
  virtual void ScheduleSend(int64_t now) = 0;
  virtual void SetCoopActiveFlag(bool active, NovMediaSendTrpt* inst) = 0;
  virtual void UpdateMediaRequestRate(int64_t now, uint32_t rate) = 0;
  virtual const NovTrptNegedFeature& GetNegedFeature() const = 0;
  virtual void SetMaxProbeNetRate(uint32_t rate) = 0;
  virtual void SetSpeedUpSendFlag(bool speedup) = 0;
};

class NovMediaSendTrpt : public ITrptSendApi,
                         public INovSenderOwner,
                         public ITrptTimerSink,
                         public INovSendPolicySink,
                         public ITrptOwnerApi {
 public:
  NovMediaSendTrpt(MEDTRPT_APP_TYPE type, ISendTrptOwner* owner);
  ~NovMediaSendTrpt() override;

  // 10001 for a type without a sender; the transport then must not be used.
  CmResultCode Start(const RateConfig& rc, const SendTrptConfig& cfg) override;
  CmResultCode Stop() override;
  // 10001 (with its assertion line) for a block longer than the configured
  // maximum; the block stays the caller's either way.
  CmResultCode SendData(CCmMessageBlock& data, const DataAttr& attr, int64_t now) override;
  CmResultCode GetSendTrptStatis(NetTrptStatis& st) const override;
  CmResultCode GetSendReportMetrics(SendNetTrptStatis& st) const override;
  MEDTRPT_APP_TYPE GetAppType() const override { return _apptype; }
  CmResultCode GetSendAudioChannelInfoMetrics(NetTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetSendSvcAudioInfo(DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode UpdateConfigure(bool appsender) override;
  CmResultCode UpdateMediaRequestRate(uint32_t rate) override;
  void RecvNackAck(NetTrptNackAck& ack) override;
  void RecvLossAck(uint32_t loss, uint32_t lost) override;
  void RecvNetAck(const ITrptRecvSink::NetAckInfo& info) override { _owner->OnRecvNetAck(info); }
  void RecvAudQosAck(const ITrptRecvSink::NetAudAckInfo&) override {}
  void OnRecvBatchActiveAck(ITrptRecvSink::NetTrptBatchActiveAck&) override {}
  void NotifyRecvMediaData(int64_t now) override;
  void NotifyNetworkRateIndication(int, uint32_t) override {}
  void SetMaxProbeNetRate(uint32_t rate) override { _owner->SetMaxProbeNetRate(rate); }
  void SetSpeedUpSendFlag(bool speedup) override { _owner->SetSpeedUpSendFlag(speedup); }
  int SendAppProbeData(const NovAppNetProbe& probe) override;
  void UpdateBaseConnType(bool isudp) override;
  void ClearMediaCache() override;

  virtual uint32_t GetCoopUseRate() const { return 0; }
  virtual bool IsCoopActive() const { return true; }

  // INovSenderOwner
  void OnFecPacketsGened(std::vector<NovGenedPacket>& packets, int64_t now) override;
  void OnNackPacketsGened(NovListOpt<NovGenedPacket>& packets, int64_t now) override;
  void OnFecStatusChanged(float ratio) override;
  bool IsFecProbeAllowed() override { return _send_policy && _send_policy->CacheBufferSpace(); }
  bool IsSeriousDelayed() override { return _pace_delayed_serious; }
  void OnDataSent(int64_t now, uint32_t bits) override { _owner->AddSentBits(now, bits); }
  RsFecContext& GetRsFecContext() override { return _owner->GetRsFecContext(); }
  bool IsSequDropped(uint16_t sequ) override { return _send_policy && _send_policy->FindCacheNackBlock(sequ); }
  void OnNackSent(int64_t now) override { _owner->ScheduleSend(now); }
  void SetFecRedundancy(uint32_t value, int64_t now) override;
  uint32_t GetDelayBase() override { return _send_policy ? _send_policy->GetAvgDelayMills() : 0; }
  int32_t GetNetState() override;
  void SetPaceSendDelay(int32_t delay, int64_t now) override;

  // ITrptOwnerApi: one encoded datagram to the sink.
  CmResultCode SendEncodedData(CCmMessageBlock& datagram, int64_t now) override;

  // INovSendPolicySink
  void OnTinySend(NovGenedPacket& pkt, int64_t now) override;
  void OnPaceSendDelayedSerious(bool delayed) override;
  uint32_t GetSendRate() const override { return _notify_rate; }

  void OnTimerTrigger(ITrptTimer* handle) override;

  // One scheduling turn: sends what the policy releases within the budget,
  // then fills the rest with probes while starting up or probing.
  void SendLoop(const SendInput& input, SendOutput& output);
  // This transport's share of the evaluator's rate.
  void OnProbeNotify(const INovCtrlSendOwner::Notify& n, int64_t now, TRPT_CC_STATUS cst);
  void NotifyUpperRate(int64_t now);
  static uint32_t DetProbeRate(const RateConfig& rc);

  bool _host = false;
  bool _appdata_sender = true;
  bool _psendenabled = true;
  uint32_t _factor;
  uint32_t _media_req_rate = 0;
  uint32_t _probe_init_rate = 0;
  RateConfig _rate_cfg;
  INovSendPolicyApi* Policy() const { return _send_policy.get(); }
  NovSender* Sender() const { return _sender.get(); }
  uint32_t UpperRate() const { return _upper_rate; }
  uint32_t NotifyRate() const { return _notify_rate; }
  bool Suspended() const { return _suspended; }
  ITrptSendSink* SendSink() const { return _send_sink; }

 protected:
  virtual void ProcessBySendLoop(const NovGenedPacket&, TRPT_CC_STATUS&) {}
  virtual void OnTimerProcessPriv(int64_t) {}
  void CheckAdjustRateFactor(bool closed, int64_t now);
  void KeepAlive(TRPT_CC_STATUS cst, int64_t now, bool from_loop);
  TRPT_CC_STATUS Status() const;

  ISendTrptOwner* _owner;
  ITrptSendSink* _send_sink = nullptr;
  std::unique_ptr<INovSendPolicyApi> _send_policy;
  std::unique_ptr<NovSender> _sender;
  IPlatformApi* _platform = nullptr;
  std::unique_ptr<ITrptTimer> _work_timer;
  bool _suspended = true;
  uint32_t _notify_rate = 0;
  uint32_t _upper_rate = 0;
  int32_t _upper_ind = 0;
  bool _keepalive_started = false;
  int64_t _last_keepalive = 0;
  MEDTRPT_APP_TYPE _apptype;
  bool _pace_delayed_serious = false;
  bool _keepalive = false;
  bool _sssf = false;
  bool _reltcpf = false;
  uint32_t _loss_rate = 0;
  uint32_t _loss_pkts = 0;
  RateMeter _in;  // the input rate over windows of 1000 ms
  uint32_t _factor_rate = 0;
  uint32_t _low_count = 0;
  uint32_t _low_floor = 102400;
  bool _low_usage = false;
  bool _factor_raised = false;
  bool _speedup = false;
  bool _istcp = false;
  int64_t _start_time = 0;
  uint32_t _log_count = 0;
  uint32_t _max_packet_len = 1280;
  bool _bss = false;
  int64_t _last_active = 0;
};

}  // namespace nov
