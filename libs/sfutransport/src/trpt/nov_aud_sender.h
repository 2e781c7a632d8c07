// The audio sender: numbers each packet its send transport gives it,
// encodes it as an audio PDU, keeps copies for Reed-Solomon FEC and for
// retransmission, serves the receiver's NACK lists, repeats recent media
// ahead of any NACK while its observer wants that, and measures its own send
// rates. Every PDU leaves through the owner's SendOut. It has no timer: the
// transport calls WorkLoop every 20 ms. Single thread (the transport's).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <utility>
#include <vector>

#include "nov_fec_wrapper.h"
#include "nov_flex_fec.h"
#include "nov_netq_observer.h"
#include "nov_sender.h"
#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"
#include "rs_fec_fun.h"

namespace nov {

// What the audio sender calls on its transport.
class ITrptAudOwnerApi {
 public:
  virtual ~ITrptAudOwnerApi() = default;
  // The chain stays the caller's.
  virtual CmResultCode SendOut(CCmMessageBlock& pdu, int64_t now) = 0;
  virtual void OnSendStatics(uint32_t rate) = 0;
};

enum AUD_GENED_KIND : uint8_t {
  AUD_UNIQUE_DATA_PDU = 6,
};

// Keeps a unit from being resent too early or too late.
class NovAudSendNackCtx {
 public:
  void AddNack(uint16_t seq, int64_t now);
  void ClearOld(int64_t now);
  bool CouldSendNack(uint16_t seq, int64_t now, int64_t send_time) const;
  bool CouldSendAck(uint16_t seq, int64_t now) const;
  void SetRtt(int32_t rtt);
  void DetRTT() { SetRtt(_rtt); }
  void SetLostRate(int32_t rate) { _lost_rate = rate; }
  int32_t GetAckExpireRtt() const { return _ack_expire_rtt; }
  int32_t Rtt() const { return _rtt; }
  int32_t MaxKeepMs() const { return _max_keep_ms; }
  size_t Size() const { return _entries.size(); }

 private:
  std::list<std::pair<uint16_t, int64_t>> _entries;
  int32_t _rtt = 30;
  int32_t _lost_rate = 0;
  int32_t _max_keep_ms = 1000;
  int32_t _rtt_margin = 40;
  int32_t _ack_expire_rtt = 40;
};

// The largest number of in-band FEC layers (bits 0-3) of the frames since
// the last FEC pass.
class NovInFec {
 public:
  static uint8_t GetInFecCntByFecInfo(uint8_t info);
  void UpdateInFecCnt(uint8_t info);
  uint8_t GetInFecCnt() const { return _cnt; }
  void RestInFecCnt() { _cnt = 1; }

 private:
  uint8_t _cnt = 1;
};

class NovAudSender {
 public:
  static constexpr size_t kForceFecUnits = 64;
  static constexpr uint16_t kMaxFecNum = 60;
  static constexpr size_t kNackCacheUnits = 600;

  NovAudSender();
  NovAudSender(const NovAudSender&) = delete;
  NovAudSender& operator=(const NovAudSender&) = delete;

  void Start(ITrptAudOwnerApi* owner, bool enable_fec, bool enable_nack, bool enable_flexfec);
  // Takes the packet's block over.
  void SendPacket(NovGenedPacket& pkt, uint8_t status, int64_t now);
  void FecEncode(int64_t now);
  // With flexible FEC on, one pass keeps its units and the next sends one
  // XOR parity per pair of units at the same place in both passes.
  void FlexFecEncode(int64_t now);
  CmResultCode FecEncodePriv(const FecGenedCate& cate, int64_t now);
  void SendAppNetProbe(uint8_t status, int64_t now, const NovAppNetProbe& probe);
  void SendProbe(int64_t now);
  void SendAck(int64_t now, uint16_t times);
  void WorkLoop(int64_t now);
  void ClearNackQueue(int64_t now);
  // Each requested number is looked up on its own, newest first.
  void OnNackAcked(std::list<uint16_t>& list, int64_t now);
  void OnCheckAck(const std::list<uint16_t>& list, int64_t now);
  void StatisticsBySend(uint32_t bytes, int64_t now);
  // Puts the mark element on up to three PDUs sent in the next 800 ms.
  void MarkNextPdus(int64_t now) {
    _mark_cnt = 3;
    _mark_time = now;
  }

  void SetLossRate(uint32_t rate, uint32_t count, int64_t now);
  void SetNetAck(const ITrptRecvSink::NetAckInfo& info, int64_t now);
  void SetAudQosAck(const ITrptRecvSink::NetAudAckInfo& info);
  void SetNetworkRate(int32_t net, uint32_t rate, int64_t now) { _observer.UpdateNetworkRate(net, rate, now); }
  void SetNetCongestStatus(int32_t status) { _observer.SetNetCongestStatus(status); }

  uint32_t GetSendRate() const { return _send_rate; }
  uint32_t GetLossRate() const { return _observer.GetLossRate(); }
  void GetFecNum(uint16_t& cur, uint16_t& total, uint16_t& raw) {
    cur = _cur_fec_num;
    total = _fec_total_num;
    raw = _cur_raw_num;
    _fec_total_num = 0;
    _cur_raw_num = 0;
  }
  void GetAudioFecInfo(uint32_t& fec_bitrate, uint32_t& fec_level) const {
    fec_bitrate = _fec_rate._rate;
    fec_level = _fec_level;
  }
  uint32_t GetPktMediaNum() const { return _pkt_media_num; }
  void GetAudioRecoverInfo(uint32_t& fec_ratio, uint32_t& all_ratio) const {
    fec_ratio = _qos_counter_1;
    all_ratio = _qos_counter_2;
  }

  const NovNetqObserver& Observer() const { return _observer; }
  NovNetqObserver& Observer() { return _observer; }
  const DataUnitList& NackCache() const { return _nack_cache; }
  size_t FecQueued() const { return _fec_units.Count(); }
  size_t FlexQueued() const { return _flex_units.size(); }
  uint32_t PredictLoss() const { return _predict_loss; }
  uint16_t MediaSequ() const { return _media_sequ; }
  void SetMediaSequForTesting(uint16_t s) { _media_sequ = s; }

 private:
  // Encodes `hdr` in front of `payload` and hands it to the owner; stores
  // copies by `store` (1 FEC, 2 NACK). Frees `payload`.
  void SendPdu(MediaDataPduHeader& hdr, CCmMessageBlock* payload, int store, const DataAttr& attr, int64_t now);
  void Resend(const DataUnit& unit, int64_t now);

  ITrptAudOwnerApi* _owner = nullptr;
  int32_t _nack_cache_ms = 1000;
  uint16_t _media_sequ = 0;
  uint16_t _probe_sequ = 0;
  uint16_t _nack_sequ = 0;
  uint16_t _unique_sequ = 0;
  uint16_t _flex_sequ = 0;
  bool _enable_nack = false;
  uint32_t _predict_loss = 0;
  uint32_t _last_loss = 0;
  NovAudSendNackCtx _nack_ctx;
  NovAudSendNackCtx _ack_ctx;
  NovNetqObserver _observer;
  bool _fec_level_started = false;
  int64_t _fec_level_time = 0;
  uint16_t _period_media_cnt = 0;
  uint16_t _period_fec_cnt = 0;
  uint32_t _fec_level = 0;
  bool _pkt_period_started = false;
  int64_t _pkt_period_time = 0;
  uint32_t _pkt_cnt = 0;
  uint32_t _pkt_media_num = 0;
  uint32_t _qos_counter_1 = 0;
  uint32_t _qos_counter_2 = 0;
  DataUnitList _fec_units;
  std::list<FlexFecDataUnit> _flex_units;
  NovFlexFecEncode _flex_encoder;
  DataUnitList _nack_cache;
  NovFecEncoderService _fec_service;
  int64_t _last_fec_time = 0;
  RsFecContext _rs_ctx;
  bool _enable_fec = false;
  NovInFec _in_fec;
  bool _enable_flexfec = false;
  RateMeter _send_rate_meas;
  RateMeter _fec_rate;
  RateMeter _nack_rate;
  uint32_t _send_rate = 0;
  uint16_t _cur_fec_num = 0;
  uint16_t _fec_total_num = 0;
  uint16_t _cur_raw_num = 0;
  int64_t _mark_time = 0;
  int32_t _mark_cnt = 0;
  int64_t _last_bw_sample = 0;
  std::deque<std::pair<int64_t, uint32_t>> _bw_history;
};

}  // namespace nov
