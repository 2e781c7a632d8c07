// The receive half of an audio media channel: owns the audio receiver, hands
// received audio to the channel's sink, measures delay trend, jitter,
// receive rate and loss, sends its feedback to the peer as flow-control
// PDUs, turns the peer's feedback into sink calls and watches for silence
// of the link. Reference counted; every call and the timer run on the
// channel's network thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jitter_delay_statis.h"
#include "nov_aud_receiver.h"
#include "nov_loss_statis.h"
#include "nov_trpt_api.h"

namespace nov {

// The three bases are three directions of calls: the channel drives the object through
// ITrptRecvApi, while the receiver it owns and its work timer call back through the other two.
// Those callbacks land on this same object, so it has to outlive both.
class NovAudRecvTrapt : public ITrptRecvApi, public INovAudReceiverOwner, public ITrptTimerSink {
 public:
  explicit NovAudRecvTrapt(MEDTRPT_APP_TYPE type);
  ~NovAudRecvTrapt() override;

  CmResultCode Start(const RecvTrptConfig& cfg) override;
  CmResultCode Stop() override;
  CmResultCode OnReceiveData(CCmMessageBlock& data, int64_t now) override;
  CmResultCode GetReceiveTrptStatis(NetTrptStatis& st) const override;
  CmResultCode GetRecvTrptAudioInfo(RecvTrptAudioChannelInfo& info) const override;
  CmResultCode GetRecvSvcAudioInfo(DevmanAudioInfo& info) const override;
  void UpdateAudJitterBuffState(uint32_t a, uint32_t b) override;
  MEDTRPT_APP_TYPE GetAppType() const override { return _app_type; }
  void UpdateBaseConnType(bool isudp) override;

  void DataRecved(const MediaDataPduHeader& header, uint32_t bytes, int64_t now) override;
  void MediaDataRecved(CCmMessageBlock& block, int64_t now) override;
  void MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& block, int64_t now) override;
  void AudUniqueMediaDataRecved(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now) override;
  void AckRecved(const AckFields& fields, int64_t now) override;
  // Writes straight to the loss counters and touches no other member, so a recovered number can
  // change only what is read from _loss, not the delay or rate figures.
  void RecoverSeq(uint16_t seq, RECOVE_MODE mode, int64_t now) override { _loss.InputRecoverSequId(seq, mode, now); }
  void OnRecvMediaSignal(CCmMessageBlock& block) override;
  // Both kinds of feedback take the one path through GenFlowCtrlDataAndSink, so a change there
  // alters NACK and batch acknowledgements alike; only the contents of fields can tell them apart.
  void OnSendNackAck(const AckFields& fields, int64_t now) override { GenFlowCtrlDataAndSink(fields, now); }
  void OnSendBatchActiveAck(const AckFields& fields, int64_t now) override { GenFlowCtrlDataAndSink(fields, now); }
  void OnRecvAppProbeData(const NovFormatedProbeSeg& seg) override;

  void OnTimerTrigger(ITrptTimer* timer) override;

  void GenFlowCtrlDataAndSink(const AckFields& fields, int64_t now);
  uint32_t Rtt() const { return _rtt; }
  int32_t Timeout() const { return _timeout; }
  const NovLossStatis& Loss() const { return _loss; }
  NovAudReceiver& Receiver() { return _receiver; }

 private:
  void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t bytes);
  void NotifySendNetStat(const MediaDataPduHeader& header, int64_t now);
  // A 32-bit millisecond stamp wraps after about 49.7 days while now is 64 bits wide, so the two
  // can be subtracted only once now is cut to 32 bits as well.
  void FeedBackRtt(int64_t now, uint32_t send_ts);
  void FeedBackLossInfo(int64_t now);

  MEDTRPT_APP_TYPE _app_type;
  ITrptRecvSink* _trpt_sink = nullptr;
  std::unique_ptr<ITrptTimer> _work_timer;
  JitterDelayStatis _delay;
  AudRateCalculate _rate;
  NovLossStatis _loss;
  // Mutable, as is _rep_loss, so that const getters can write to it; reading statistics can
  // therefore change what the next read returns.
  mutable NetTrptStatis _statis;
  uint32_t _rep_rtt = 0, _rep_jitt = 0, _rep_rate = 0;
  mutable uint32_t _rep_loss = 0;
  uint32_t _rep_lost = 0;
  uint32_t _term_pkts = 0;
  uint32_t _last_term_pkts = 0;
  uint32_t _rtt = 0;
  // Declared after the timer and the statistics, hence built after them and destroyed before them.
  // Keep that order when moving members, so they still exist while the receiver is torn down.
  NovAudReceiver _receiver;
  bool _data_seen = false;
  int64_t _last_data_time = 0;
  int64_t _last_rtt_log_time = 0;
  bool _loss_gate = false;
  int64_t _last_loss_time = 0;
  bool _rtt_gate = false;
  int64_t _last_rtt_time = 0;
  bool _term_gate = false;
  int64_t _term_start = 0;
  uint16_t _jbuf_value = 0;
  uint32_t _max_loss_rate = 0;
  uint32_t _max_rtt = 0;
  uint64_t _trptid = 0;
  std::string _confid;
  int64_t _last_loss_report_time = 0;
  // Starts equal to _cfg_timeout, and Timeout() returns this one; a new default has to go into
  // both.
  int32_t _timeout = 15;
  int32_t _cfg_timeout = 15;
  bool _tcp = false;
  uint8_t _net_status = 0;
  // Signed, while _rep_jitt is unsigned: a negative value copied across would turn into a huge
  // number.
  int32_t _jitter = 0;
};

}  // namespace nov
