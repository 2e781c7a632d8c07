// The PDU engine of the audio receive transport: dispatches each datagram
// by PDU type, keeps the last 128 units (1000 ms) of media and FEC, rebuilds
// lost media with Reed-Solomon and flexible FEC, takes retransmissions, splits RED
// packets, chooses the losses to request by NACK and sends batch active
// ACKs under heavy loss. It reports everything to its owner and never
// touches the network. Single-threaded on the channel's network thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nov_aud_nack_control.h"
#include "nov_fec_wrapper.h"
#include "nov_flex_fec.h"
#include "nov_loss_statis.h"
#include "nov_sender.h"
#include "nov_trpt_pdu.h"
#include "rs_fec_fun.h"
#include "trendline_estimator.h"

namespace nov {

// Implemented by the audio receive transport; blocks are valid during the
// call only and start at the unit's payload.
class INovAudReceiverOwner {
 public:
  virtual ~INovAudReceiverOwner() = default;
  virtual void DataRecved(const MediaDataPduHeader& header, uint32_t bytes, int64_t now) = 0;
  // A unit rebuilt by FEC or carried by a retransmission.
  virtual void MediaDataRecved(CCmMessageBlock& block, int64_t now) = 0;
  virtual void MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& block, int64_t now) = 0;
  virtual void AudUniqueMediaDataRecved(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now) = 0;
  virtual void AckRecved(const AckFields& fields, int64_t now) = 0;
  virtual void RecoverSeq(uint16_t seq, RECOVE_MODE mode, int64_t now) = 0;
  virtual void OnRecvMediaSignal(CCmMessageBlock& block) = 0;
  virtual void OnSendNackAck(const AckFields& fields, int64_t now) = 0;
  virtual void OnSendBatchActiveAck(const AckFields& fields, int64_t now) = 0;
  virtual void OnRecvAppProbeData(const NovFormatedProbeSeg& seg) = 0;
};

class NovAudReceiver : public INovFecDecoderOwner, public INovFlexFecDecoderOwner {
 public:
  static constexpr size_t kMaxUnits = 128;
  static constexpr int64_t kUnitKeepMills = 1000;
  static constexpr uint32_t kBatchAckLoss = 21;

  NovAudReceiver();
  ~NovAudReceiver() override = default;
  NovAudReceiver(const NovAudReceiver&) = delete;
  NovAudReceiver& operator=(const NovAudReceiver&) = delete;

  void Start(INovAudReceiverOwner* owner, bool enable_nack);
  void SetRtt(uint32_t rtt);
  void SetLostRate(uint32_t rate);
  void UpdateAudJitterBuffState(uint32_t a, uint32_t b);
  void SetNetStatus(NET_STATUS st) { _net_status = st; }
  void WorkLoop(int64_t now);
  int64_t GetNackExpireMills() const { return std::max<int64_t>(_nack_ctrl.Rtt(), 20); }
  int64_t GetAckExpireMills() const { return GetNackExpireMills(); }
  void OnReceive(CCmMessageBlock& block, int64_t now);

  void GetDevmanAboutNackInfo(uint32_t& max, uint32_t& avg) const { _nack_ctrl.GetMaxNackAndAvgNack(max, avg); }
  void GetDevmanAboutFecInfo(uint32_t& level, uint32_t& fec_rate) const {
    level = _fec_level;
    fec_rate = _fec_rate._rate;
  }
  void GetDevmanNackRate(uint32_t& nack_rate) const { nack_rate = _nack_rate._rate; }
  void ComputeRecvFecLevecl(int64_t now);

  void OnFecDecoded(uint16_t seq, CCmMessageBlock& block, int64_t now) override;
  void UpdateDecodeContext(const GroupContext&, int64_t, bool, uint32_t) override {}
  void OnFecSeq(uint16_t begin, uint16_t end, int64_t now);
  void OnFlexFecDecoded(CCmMessageBlock& block, int64_t now) override;

  const DataUnitList& Units() const { return _units; }
  const AudNackControl& NackControl() const { return _nack_ctrl; }
  const NovFlexFecDecode& FlexDecoder() const { return _flex_dec; }

 private:
  // 0 when stored; 10001 for a number already held or a media unit whose
  // group was decoded already.
  CmResultCode StoreUnit(uint8_t type, uint16_t seq, const FecHeaderSeg* fec, CCmMessageBlock& payload, bool decode,
                         int64_t now);
  void RemoveOldUnit(int64_t now);
  void OnReceiveMediaPacket(CCmMessageBlock& block, int64_t now);
  void OnReceiveFecPacket(CCmMessageBlock& block, int64_t now);
  void OnRecvProbePacket(CCmMessageBlock& block, int64_t now);
  void OnRecvNackPacket(CCmMessageBlock& block, int64_t now);
  void OnRecvAudUniqueMediaPacket(CCmMessageBlock& block, int64_t now);
  void OnRedMediaPacket(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now);
  void OnFlexFecPacket(const AudUniqueMedDataPdu& pdu, CCmMessageBlock& block, int64_t now);
  void OnReceiveFeedBackPacket(CCmMessageBlock& block, int64_t now);
  void GetNackToSend(int64_t now);
  void CheckAndSendAck(int64_t now);

  INovAudReceiverOwner* _owner = nullptr;
  DataUnitList _units;
  NovFecDecoderWrap _fec_dec;
  NovFlexFecDecode _flex_dec;
  RsFecContext _rs_ctx;
  bool _enable_nack = true;
  AudNackControl _nack_ctrl;
  int64_t _last_nack_time = 0;
  int64_t _last_ack_time = 0;
  NET_STATUS _net_status = NET_STATUS_NORMAL;
  uint32_t _fec_pdu_cnt = 0;
  uint32_t _media_pdu_cnt = 0;
  uint32_t _fec_level = 0;
  RateMeter _nack_rate;
  RateMeter _fec_rate;
  bool _fec_level_started = false;
  int64_t _last_fec_level_time = 0;
  uint32_t _lost_rate = 0;
};

}  // namespace nov
