// The receive transport of one media application type (1 to 4): hands
// every datagram to its receiver, measures the received rate, feeds each
// media-derived header to its context's rate evaluator, sends loss reports
// and NACKs to the peer as feedback PDUs, delivers media and media signals
// to its sink, turns the peer's feedback into acknowledgements for the send
// side, and reports silence. Network thread only; the work timer fires there.
#pragma once

#include <cstdint>
#include <memory>

#include "nov_receiver.h"
#include "nov_trpt_api.h"

namespace nov {

class RsFecContext;

// The receive transport context, as its transports see it.
class IRecvTrptOwnerApi {
 public:
  virtual ~IRecvTrptOwnerApi() = default;
  virtual RsFecContext& GetRsFecContext() = 0;
  // Sets every transport's round-trip time from an echoed send time.
  virtual void UpdateRTTByEcho(const AckFields& ack, int64_t now) = 0;
  virtual void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t length) = 0;
  virtual void FillRecvStatis(NetTrptStatis& st) = 0;
  virtual void UpdateLossRate(uint32_t loss) = 0;
  virtual const NovTrptNegedFeature& GetNegedFeature() const = 0;
};

class NovMediaRecvTrpt : public ITrptRecvApi, public INovReceiverOwner, public ITrptTimerSink {
 public:
  static constexpr uint32_t kDefaultTimeoutSec = 8;
  static constexpr uint32_t kTcpTimeoutSec = 45;

  NovMediaRecvTrpt(MEDTRPT_APP_TYPE type, IRecvTrptOwnerApi* owner);
  ~NovMediaRecvTrpt() override;

  // 10001 for a type the transport has no receiver for; the transport then
  // must not be fed.
  CmResultCode Start(const RecvTrptConfig& cfg) override;
  CmResultCode Stop() override;
  CmResultCode OnReceiveData(CCmMessageBlock& data, int64_t now) override;
  CmResultCode GetReceiveTrptStatis(NetTrptStatis& st) const override;
  CmResultCode GetRecvTrptAudioInfo(RecvTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetRecvSvcAudioInfo(DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  void UpdateAudJitterBuffState(uint32_t, uint32_t) override {}
  MEDTRPT_APP_TYPE GetAppType() const override { return _apptype; }
  void UpdateBaseConnType(bool isudp) override;

  void DataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) override;
  void MedctrlLDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, uint32_t length,
                          int64_t now) override;
  void MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, int64_t now) override;
  void MediaDataRecved(CCmMessageBlock& payload, int64_t now) override;
  void AckRecved(const AckFields& fields, int64_t now) override;
  void DisorderCoopDataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) override;
  void OnSendNackAck(const AckFields& fields) override;
  RsFecContext& GetRsFecContext() override;
  void OnRecvMediaSignal(CCmMessageBlock& datagram) override;
  bool IsNackDisabled() const override { return _tcp; }
  void OnRecvAppProbeData(const NovFormatedProbeSeg& seg) override;

  void OnTimerTrigger(ITrptTimer* timer) override;

  // Builds one feedback PDU (0x07, the flags, the flagged sections) and
  // hands it to the sink; with a probe acknowledgement the receiver takes
  // its jitter first.
  void GenFlowCtrlDataAndSink(const AckFields& fields, int64_t now);
  // The context's round-trip time, for this transport and its receiver.
  void SetRTT(uint32_t rtt);

  bool _host = false;
  NovReceiver* Receiver() const { return _receiver.get(); }
  uint32_t RxRate() const { return _rx_rate; }
  uint32_t TimeoutSec() const { return _timeout_sec; }
  uint32_t Rtt() const { return _rtt; }

 private:
  void AccountRx(uint32_t length, int64_t now);
  void ComputeAndFeedbackLost(uint16_t sequ, int64_t now);
  void NotifySendNetStat(const MediaDataPduHeader& header, int64_t now);
  void ConfigureByBaseConType(int64_t now);

  ITrptRecvSink* _recv_sink = nullptr;
  std::unique_ptr<NovReceiver> _receiver;
  IPlatformApi* _platform = nullptr;
  std::unique_ptr<ITrptTimer> _work_timer;
  MEDTRPT_APP_TYPE _apptype;
  IRecvTrptOwnerApi* _owner;
  bool _tcp = false;
  uint32_t _rtt = 0;
  uint32_t _rx_rate = 0;
  uint32_t _rx_bits = 0;
  int64_t _rx_start = 0;
  bool _rx_started = false;
  int64_t _rx_window = 1000;
  bool _watch = false;
  int64_t _last_data = 0;
  uint32_t _timeout_sec = kDefaultTimeoutSec;
  uint32_t _cfg_timeout = kDefaultTimeoutSec;
};

}  // namespace nov
