// The receiver of real-time video and data under the experimental features:
// its own list of missing numbers, each asked for again a round trip and a
// retry interval after its last request until a give-up time, FEC numbers
// never asked for, and loss measured by counting over windows of at least
// 100 numbers. The list holds runs of numbers, so a gap costs the same
// however wide, and only what the sender can still resend; what it likely
// still holds by the send times around a gap is asked for first. Owning
// transport's thread only.
#pragma once

#include <cstdint>
#include <list>

#include "nov_receiver.h"

namespace nov::experimental {

class NovReceiver2 : public NovReceiver {
 public:
  // A run of missing numbers, first to last, asked for together.
  struct Missing {
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t count = 0;  // NACKs sent
    int64_t give_up = 0;
    int64_t next_nack = 0;
    // The arrivals on either side of the gap: their send times bound those
    // of its numbers.
    uint16_t lo = 0;
    uint16_t hi = 0;
    uint32_t lo_ts = 0;
    uint32_t hi_ts = 0;
    bool timed = false;
  };

  NovReceiver2(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type);

  void OnFecDecoded(uint16_t sequ, CCmMessageBlock& payload, int64_t now) override;
  void UpdateDecodeContext(const GroupContext& gctx, int64_t now, bool decoding, uint32_t rawfecs) override;
  bool SetSequence(uint16_t sequ, int64_t now) override;
  void SetRTT(uint32_t rtt) override;
  uint32_t GetLossRate() const override { return static_cast<uint8_t>(_loss_percent); }
  uint32_t GetLostTotal() const override { return static_cast<uint32_t>(_lost_counter); }
  void OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) override;
  int32_t GetNackExpireMills() const override { return _nack_expire_mills; }
  void WorkLoopPriv(int64_t now) override;

  // `extra` numbers after `sequ` count as seen too (the rest of an FEC range).
  void Add(uint16_t sequ, int64_t now, uint16_t extra);
  const std::list<Missing>& MissingList() const { return _missing; }
  uint32_t NackSrtt() const { return _nack_srtt; }
  // How long after a request its numbers are asked for again.
  int64_t RetryMills() const { return _retry_mills + static_cast<int64_t>(_nack_srtt); }

 protected:
  void RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) override;
  void RecvFecPdu(CCmMessageBlock& datagram, int64_t now) override;

 private:
  void OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now) override;
  // Lists `first` to `last`, which lie between the highest and the arrival
  // numbered `hi`.
  void AppendMissing(uint16_t first, uint16_t last, uint16_t hi, int64_t now);
  // Lists `first` to `last` in number order.
  void InsertMissing(uint16_t first, uint16_t last, int64_t now);
  // Back to the state before the last move; `forged`: the far number and
  // the one that continued it were not the sender's.
  void RestoreSaved(bool forged);
  void DropSaved();
  // A media or FEC arrival of the stream numbered `sequ`, before it is
  // added: ends or undoes the last move of the stream.
  void AfterMove(uint16_t sequ);
  // An arrival numbered `first` to `last` (an FEC unit: its group's FEC
  // numbers) within the FEC numbers a group counted as seen; `media`: a
  // media unit, which no FEC range holds.
  void PassClaim(uint16_t first, uint16_t last, bool media, int64_t now);
  // How many numbers at the start of `run` the sender has likely dropped by
  // the time a request sent now reaches it, judged by their send times
  // spread evenly between the arrivals around the gap.
  size_t LikelyDropped(const Missing& run, int64_t now) const;
  void TakeArrivalTime(uint32_t ts) {
    _arrival_ts = ts;
    _arrival_timed = true;
  }
  // The datagram being taken is the stream's.
  void NoteNewest(int64_t now) {
    if (_newest_timed && static_cast<int32_t>(_arrival_ts - _newest_ts) <= 0) return;
    _newest_ts = _arrival_ts;
    _newest_at = now;
    _newest_timed = true;
  }
  // Puts `run`'s numbers in `list` and schedules their next request.
  void Collect(Missing& run, uint16_t* list, size_t& n, int64_t now);
  // Takes the numbers `first` to `last` out of the runs.
  void RemoveMissing(uint16_t first, uint16_t last);
  void RemoveMissing(uint16_t sequ) { RemoveMissing(sequ, sequ); }
  void RemoveFecRange(const GroupContext& gctx);
  // Drops the numbers the sender no longer keeps once it has sent `newest`.
  void DropUnkept(uint16_t newest);
  // Whether an FEC unit numbered `sequ` can be the sender's unit of its group.
  bool FecUnitFits(uint16_t sequ, const FecHeaderSeg& fec, const GroupContext& gctx) const;

  std::list<Missing> _missing;
  uint16_t _highest = 0;
  bool _missing_started = false;
  // What the last move of the stream left, restored if the stream comes back.
  std::list<Missing> _saved_missing;
  DeliveredWindow::Saved _saved_delivered;
  uint16_t _saved_highest = 0;
  bool _has_saved = false;
  // The last move went back, from the far number `_saved_far` on to
  // `_saved_sequ`, and the stream has not reached `_saved_highest` since.
  bool _saved_back = false;
  uint16_t _saved_far = 0;
  uint16_t _saved_sequ = 0;
  // A number behind the highest sent after it, not yet taken: a restart, or
  // a unit of a stream whose highest number or send time was forged.
  uint16_t _late_far = 0;
  bool _has_late_far = false;
  // FEC numbers past the highest that a group's range counted as seen:
  // `_claim_first` to `_claim_last`, not yet passed by an arrival.
  bool _claim = false;
  uint16_t _claim_first = 0;
  uint16_t _claim_last = 0;
  // The send time of the datagram being taken, and of the highest number.
  uint32_t _arrival_ts = 0;
  bool _arrival_timed = false;
  uint32_t _highest_ts = 0;
  bool _highest_timed = false;
  // The newest send time seen and when it arrived.
  uint32_t _newest_ts = 0;
  int64_t _newest_at = 0;
  bool _newest_timed = false;
  // How long the sender keeps a unit to resend.
  int32_t _sender_keep_mills;
  // The highest media number and its send time.
  uint16_t _media_sequ = 0;
  uint32_t _media_ts = 0;
  bool _has_media_ts = false;
  int32_t _give_up_mills;
  int32_t _retry_mills;
  uint64_t _nack_max;
  uint32_t _nack_rtt_limit;
  uint32_t _nack_srtt = 50;
  int32_t _nack_expire_mills;

  uint32_t _loss_percent = 0;
  int32_t _lost_counter = 0;
  int32_t _win_lost = 0;
  uint16_t _win_sequ = 0;
  uint16_t _cnt_highest = 0;
  int32_t _carry_lost = 0;
  int32_t _carry_span = 0;
  bool _cnt_started = false;
  int64_t _last_cnt_tick = 0;
  uint16_t _last_sequ = 0;
};

}  // namespace nov::experimental
