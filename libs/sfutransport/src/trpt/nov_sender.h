// The media sender: numbers the packets its send transport releases into
// transport PDUs, keeps sent units for FEC and retransmission, generates
// Reed-Solomon FEC when its variant says so, answers NACKs with the cached
// copies, fills probe budgets, and measures its own send rates. Variants fix
// FEC timing and loss handling. Every call comes from the send transport's
// thread; nothing here locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CmMessageBlock.h"
#include "nov_fec_wrapper.h"
#include "nov_list_opt.h"
#include "nov_trpt_api.h"
#include "nov_trpt_fecctrl.h"
#include "nov_trpt_pdu.h"

namespace nov {

class RsFecContext;

// Where encoded datagrams leave (the send transport, towards its sink).
class ITrptOwnerApi {
 public:
  virtual ~ITrptOwnerApi() = default;
  // The chain stays the caller's.
  virtual CmResultCode SendEncodedData(CCmMessageBlock& datagram, int64_t now) = 0;
};

// The send transport's side of its sender. Packets handed over carry their
// blocks with them.
class INovSenderOwner {
 public:
  virtual ~INovSenderOwner() = default;
  virtual void OnFecPacketsGened(std::vector<NovGenedPacket>& packets, int64_t now) = 0;
  virtual void OnNackPacketsGened(NovListOpt<NovGenedPacket>& packets, int64_t now) = 0;
  virtual void OnFecStatusChanged(float ratio) = 0;
  virtual bool IsFecProbeAllowed() = 0;
  virtual bool IsSeriousDelayed() = 0;
  virtual void OnDataSent(int64_t now, uint32_t bits) = 0;
  virtual RsFecContext& GetRsFecContext() = 0;
  // True: the unit must not be retransmitted.
  virtual bool IsSequDropped(uint16_t sequ) = 0;
  virtual void OnNackSent(int64_t now) = 0;
  virtual void SetFecRedundancy(uint32_t value, int64_t now) = 0;
  // The pacing queue's smoothed wait, ms.
  virtual uint32_t GetDelayBase() = 0;
  virtual int32_t GetNetState() = 0;
  // The pacing policy's configured delay, ms.
  virtual void SetPaceSendDelay(int32_t delay, int64_t now) = 0;
};

struct SendInfo {
  uint8_t fec_enable = 0;
  int64_t start_ts = 0;
  uint8_t nackmedpkt = 0;
  uint8_t policy = 0;
  uint8_t feature = 0;  // bit 0x1 of the negotiated features
  uint64_t tid = 0;
  std::string confid;
  uint32_t maxplen = 1280;
};

// Bits over a window of 1000 ms; the rate of the last closed window.
class RateMeter {
 public:
  // True when this update closed a window.
  bool Update(uint32_t bits, int64_t now);
  bool UpdateTiming(int64_t now) { return Update(0, now); }
  uint32_t _rate = 0;
  uint32_t _bits = 0;
  int64_t _start = 0;
  bool _started = false;
  int64_t _window = 1000;
};

class NovSender {
 public:
  static constexpr size_t kMaxNackCache = 2000;
  static constexpr uint32_t kMinProbeLen = 481;
  // The most FEC units made for one group.
  static constexpr uint32_t kMaxFecUnits = 80;

  NovSender(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now);
  virtual ~NovSender();
  NovSender(const NovSender&) = delete;
  NovSender& operator=(const NovSender&) = delete;

  void Start(const SendInfo& info);

  // Takes over the packet's block.
  virtual void SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now);
  // Fills a probe budget with recent units and padding probes.
  virtual void GenProbe(uint8_t status, uint32_t budget, int64_t now, uint32_t& bytes, uint32_t& count);
  // The next sequence number the peer expects; only senders that keep
  // units until acknowledged use it.
  virtual void SetActiveAckSequId(uint16_t, int64_t) {}
  // Retransmits the cached units the peer asked for; a unit asked for again
  // after the retransmission interval goes out twice.
  virtual void OnNackAcked(const std::list<uint16_t>& nacks, int64_t now);
  // Dimensions FEC for the peer's loss report.
  virtual void SetLossRate(uint32_t loss, int64_t now);
  virtual float GetFecStatusRatio() const { return _fec_ctrl._status_ratio; }
  virtual void SetRTT(uint32_t rtt);
  // Smooths the peer's jitter.
  virtual void SetJitter(int32_t jitt);
  virtual void ClearNackQueue(int64_t now);
  virtual bool DetFECBy(int64_t now) = 0;
  // Fills the FEC counts for `n` raw units; true when the owner is to be told.
  virtual bool SetFecGened(FecGenedCate& cate, uint32_t n, int64_t now) = 0;
  virtual void CheckDataUnderload(int64_t now);
  virtual void WorkLoopPrivate(int64_t) {}

  void SendProbe(uint8_t status, uint32_t size, int64_t now);
  // The common and probe FEC counts for `n` raw units.
  void SetCommonFeccnt(FecGenedCate& cate, uint32_t n);
  void SendMedCtrlDirectly(CCmMessageBlock& payload, uint8_t status, int64_t now);
  // One application probe (a request, or the answer to the peer's), counted
  // as probe data.
  void SendAppNetProbe(uint8_t status, int64_t now, const NovAppNetProbe& probe);
  void GetNackedPacketsAsProbe(NovListOpt<NovGenedPacket>& list, uint32_t budget, int64_t now);
  int32_t GetPriority() const;
  void DetFecEncode(int64_t now);
  void StartFecProbe(float ratio);
  void StopFecProbe(bool deleted, uint16_t sequ);
  void ClearByConfigureChange(int64_t now);
  void WorkLoop(int64_t now);
  // The next three PDUs carry the send-rate segment (rate in 1024 bit/s).
  void ArmSendRateSeg(uint16_t rate, uint16_t srtt);
  // PDUs within 800 ms of `now`, at most three, carry the receive notice.
  void ArmNotice(int64_t now);
  // The retransmission timings for the current RTT at a new rate.
  void SetTargetRate(uint32_t rate);

  uint16_t MedSequ() const { return _med_sequ; }
  const TrptFecCtrl& FecCtrl() const { return _fec_ctrl; }
  const DataUnitList& NackCache() const { return _nack_cache; }
  size_t FecListSize() const { return _fec_list.Count(); }
  int32_t Ncrt() const { return _ncrt; }
  uint32_t Srtt() const { return _srtt; }
  int16_t PeerJitter() const { return _peer_jitt; }
  uint32_t AllRate() const { return _all_rate._rate; }
  uint32_t FecRate() const { return _fec_rate._rate; }
  uint32_t NackRate() const { return _nack_rate._rate; }
  bool FecProbing() const { return _fec_probe; }

  uint32_t _net_rate = 0;
  uint32_t _bneck_rate = 0;

 protected:
  enum CacheFlag { kCacheFec = 1, kCacheNack = 2 };

  // Encodes `header` with the armed segments in front of `payload` (taken
  // over), caches as asked and hands the datagram to the owner.
  void SendTemplate(MediaDataPduHeader& header, CCmMessageBlock* payload, int flags, const DataAttr& attr, int64_t now);
  void StatisticsBySend(uint32_t len, uint8_t type, int64_t now, uint16_t sequ);
  void ComputeRetransTimings();

  ITrptOwnerApi* _owner_api;
  INovSenderOwner* _owner;
  MEDTRPT_APP_TYPE _apt;
  int32_t _nack_keep_ms;
  uint16_t _med_sequ = 0;
  uint16_t _probe_sequ = 0;
  uint16_t _nack_sequ = 0;
  uint16_t _ctrl_sequ = 0;
  uint32_t _first_rtpts = 0;
  DataUnitList _fec_list;
  DataUnitList _nack_cache;
  SendInfo _send_info;
  int64_t _fec_list_ts = 0;
  TrptFecCtrl _fec_ctrl;
  NovListOpt<std::pair<uint16_t, int64_t>> _nack_sent;  // newest last
  int32_t _rtt = 30;
  uint32_t _target_rate = 2097152;
  int32_t _ncrt = 0;
  int32_t _nack_hist_ms = 0;
  uint16_t _last_sent_sequ = 0;
  bool _sequ_started = false;
  NovFecEncoderService _fec_svc;
  int64_t _last_check_ts;
  uint32_t _cur_loss = 0;
  uint32_t _srtt = 0;
  int16_t _peer_jitt = 0;
  uint8_t _movie_flag = 0;
  bool _fec_probe = false;
  float _probe_ratio = 0;
  uint16_t _rate_seg_rate = 0;
  uint16_t _rate_seg_srtt = 0;
  int32_t _rate_seg_left = 0;
  int64_t _notice_ts = 0;
  int32_t _notice_left = 0;
  RateMeter _nack_rate;
  RateMeter _probe_rate;
  RateMeter _raw_rate;
  RateMeter _fec_rate;
  RateMeter _all_rate;
};

}  // namespace nov
