// The media receiver: decodes every transport PDU its receive transport
// hands it, keeps recent media and FEC units for FEC recovery, and calls its
// owner back with media, control, probe, feedback and signal data. Variants
// fix loss detection and NACK requests per application type. Every call
// comes from the owning transport's thread; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "CmMessageBlock.h"
#include "nack_trigger_control.h"
#include "nov_fec_wrapper.h"
#include "nov_trpt_api.h"
#include "nov_trpt_pdu.h"

namespace nov {

class RsFecContext;

// Implemented by the media receive transport. Blocks passed in are valid
// during the call only.
class INovReceiverOwner {
 public:
  virtual ~INovReceiverOwner() = default;
  // FEC, probe and retransmission PDUs, and media copies already delivered.
  virtual void DataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) = 0;
  virtual void MedctrlLDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, uint32_t length,
                                  int64_t now) = 0;
  virtual void MediaDataRecved(const MediaDataPduHeader& header, CCmMessageBlock& payload, int64_t now) = 0;
  // A unit rebuilt by FEC or carried by a retransmission.
  virtual void MediaDataRecved(CCmMessageBlock& payload, int64_t now) = 0;
  virtual void AckRecved(const AckFields& fields, int64_t now) = 0;
  virtual void DisorderCoopDataRecved(const MediaDataPduHeader& header, uint32_t length, int64_t now) = 0;
  virtual void OnSendNackAck(const AckFields& fields) = 0;
  virtual RsFecContext& GetRsFecContext() = 0;
  virtual void OnRecvMediaSignal(CCmMessageBlock& datagram) = 0;
  virtual bool IsNackDisabled() const = 0;
  virtual void OnRecvAppProbeData(const NovFormatedProbeSeg& seg) = 0;
};

// Which media numbers were handed on, over the last 32768 numbers: each
// number is delivered once even when a copy arrives after its FEC recovery,
// or the network duplicates it.
class DeliveredWindow {
 public:
  // True the first time `sequ` is offered; moves the window forward.
  bool MarkOnce(uint16_t sequ);
  // Moves the window to `sequ` (an FEC number) without marking it.
  void Advance(uint16_t sequ);
  // The stream went back to `sequ`: its mark and those ahead of it are
  // forgotten, those behind it kept.
  void MoveBack(uint16_t sequ);
  bool Marked(uint16_t sequ) const { return Test(sequ); }

  // The marks of the numbers near the highest (3072 of them, from 2112
  // behind it), as much as a move of the stream can need back.
  struct Saved {
    static constexpr size_t kWords = 48;
    std::array<uint64_t, kWords> words{};
    size_t first = 0;  // the word of the first number
    uint16_t highest = 0;
    bool started = false;
    bool Test(uint16_t sequ) const {
      const size_t k = ((sequ >> 6) - first) & (kWordCount - 1);
      return k < kWords && ((words[k] >> (sequ & 63)) & 1u);
    }
  };
  Saved Save() const;
  // Back to `saved`, taken before a move of the stream, keeping what was
  // marked since, but for the numbers in `as_saved`.
  void Restore(const Saved& saved, std::initializer_list<uint16_t> as_saved);
  // Calls `f` for each number near `saved`'s highest marked here and not there.
  template <typename F>
  void ForEachNewer(const Saved& saved, F f) const {
    for (size_t k = 0; k < Saved::kWords; ++k) {
      const size_t w = (saved.first + k) & (kWordCount - 1);
      for (uint64_t d = _bits[w] & ~saved.words[k]; d; d &= d - 1)
        f(static_cast<uint16_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(d))));
    }
  }

 private:
  bool Test(uint16_t sequ) const { return (_bits[sequ >> 6] >> (sequ & 63)) & 1u; }
  void Set(uint16_t sequ) { _bits[sequ >> 6] |= uint64_t{1} << (sequ & 63); }
  // Clears `count` numbers from `from` on, wrapping, a word at a time: a
  // forged jump may move the window by up to 32767 numbers per datagram.
  void Clear(uint16_t from, uint32_t count);

  static constexpr size_t kWordCount = 65536 / 64;
  std::array<uint64_t, kWordCount> _bits{};
  uint16_t _highest = 0;
  bool _started = false;
};

// The highest number the stream has reached. A number more than the unit
// store ahead of it (or more than the step, when one is set), further
// behind than the sender keeps units, or behind it but sent after it, is
// not the stream's yet: a forged datagram, or the first unit after a long
// outage or a restart of the peer's numbering. It moves nothing until the
// next arrival continues from it, which moves the stream there; an arrival
// that takes the stream itself further first forgets it.
class StreamFront {
 public:
  enum Reach { kNear, kFar, kMoved };
  // The receiver's unit store.
  static constexpr uint16_t kAhead = 500;
  // The sender keeps at most this many units to resend.
  static constexpr uint16_t kBehind = 2000;
  // How far past a far number the next one may lie to continue it.
  static constexpr uint16_t kContinue = 16;

  // `newer`: the number was sent after the highest one, whatever its value.
  Reach Offer(uint16_t sequ, bool newer = false);
  bool Near(uint16_t sequ) const;
  // The widest step ahead taken at once (at most kAhead).
  void SetStep(uint16_t step) { _step = step; }
  uint16_t Highest() const { return _highest; }
  bool Started() const { return _started; }
  // The far number that the last move continued from.
  uint16_t Far() const { return _far; }

 private:
  uint16_t _highest = 0;
  bool _started = false;
  uint16_t _far = 0;
  bool _has_far = false;
  uint16_t _step = kAhead;
};

class NovReceiver : public INovFecDecoderOwner {
 public:
  static constexpr size_t kMaxUnits = 500;
  static constexpr int64_t kUnitKeepMills = 8001;
  static constexpr int64_t kIntervalWindowMills = 361;

  NovReceiver(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type);
  ~NovReceiver() override;
  NovReceiver(const NovReceiver&) = delete;
  NovReceiver& operator=(const NovReceiver&) = delete;

  void Start(int64_t now);
  void OnFecDecoded(uint16_t sequ, CCmMessageBlock& payload, int64_t now) override;
  void UpdateDecodeContext(const GroupContext& gctx, int64_t now, bool decoding, uint32_t rawfecs) override = 0;
  // Dispatches on the PDU type; a PDU that does not decode is logged and dropped.
  virtual void OnReceive(CCmMessageBlock& datagram, int64_t now);
  // Loss bookkeeping of one received number; true when a loss report is due.
  virtual bool SetSequence(uint16_t sequ, int64_t now) = 0;
  virtual void SetRTT(uint32_t rtt) { _nack_ctrl.UpdateRTT(rtt); }
  virtual uint32_t GetLossRate() const = 0;
  virtual uint32_t GetLostTotal() const = 0;
  virtual void OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) = 0;
  virtual int32_t GetNackExpireMills() const = 0;
  virtual void WorkLoopPriv(int64_t now) = 0;

  // Runs the variant's work once every GetNackExpireMills.
  void DoWorkLoop(int64_t now);

  NackTriggerControl& NackCtrl() { return _nack_ctrl; }
  const DataUnitList& Units() const { return _units; }
  uint32_t PacketInterval() const { return _pkt_interval; }

  int32_t _recvjitter = 0;

 protected:
  enum Window { kWinMedia = 0, kWinNack = 1, kWinProbe = 2 };

  virtual void RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) = 0;
  virtual void RecvFecPdu(CCmMessageBlock& datagram, int64_t now) = 0;

  // The inter-arrival estimate, before a PDU's own work.
  void UpdateWindow(Window w, uint16_t sequ, int64_t now);
  // Stores a copy of the unit in sequence order; false for a number already
  // held, or a media unit whose FEC group was finished with.
  bool InsertUnit(uint8_t type, uint16_t sequ, const FecHeaderSeg* fec, CCmMessageBlock& payload, int64_t now);
  void RemoveOldUnit(int64_t now);
  void DoDecoding(const GroupContext& gctx, int64_t now);
  // The owner's delivery calls, each unit once: a number delivered before
  // is taken again only with other bytes than the copy held, which a forged
  // datagram took its place with.
  void DeliverMedia(const MediaDataPduHeader& header, CCmMessageBlock& payload, int64_t now);
  void DeliverPayload(uint16_t sequ, CCmMessageBlock& payload, int64_t now);
  // Pacing of loss computations: true on the first call and then once 101 ms passed.
  bool LossComputeDue(int64_t now);
  // Offers a received media or FEC number to the stream front; false for a
  // number far from the stream, which the caller then keeps out of its
  // bookkeeping.
  bool Admit(uint16_t sequ, int64_t now, bool newer = false);
  // The stream moved from `from` (the highest before) to `sequ`, continuing
  // the far number `far`, which was handed on unmarked.
  virtual void OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t now);
  // A media unit far from the stream: handed on, but neither stored, marked
  // delivered, nor counted.
  void DeliverFar(CCmMessageBlock& payload, int64_t now) { _owner->MediaDataRecved(payload, now); }
  // Whether every number of the group of an FEC unit is near the stream.
  bool GroupNear(const GroupContext& gctx) const;
  // Whether a retransmission of `sequ` can be the sender's: one of a number
  // the stream reached, near it.
  bool ResendFits(uint16_t sequ) const;
  // For a number already delivered: whether `payload` is another unit than
  // every copy delivered under it (then remembered as delivered).
  bool OtherUnit(uint16_t sequ, const CCmMessageBlock& payload);

  INovReceiverOwner* _owner;
  MEDTRPT_APP_TYPE _apptype;
  DataUnitList _units;
  NackTriggerControl _nack_ctrl;
  NovFecDecoderWrap _fec_dec;
  DeliveredWindow _delivered;
  StreamFront _front;
  uint32_t _pkt_interval = 100;
  int64_t _win_start = 0;
  int64_t _last_work_ts = 0;
  bool _loss_started = false;
  int64_t _last_loss_ts = 0;
  GroupContext _cur_gctx;
  bool _has_gctx = false;
  bool _gctx_decoding = false;
  uint32_t _raw_and_fec_cnts = 0;
  bool _log_fecfail = true;

 private:
  // Units delivered under a number that already held another: the number
  // and a digest of the bytes, the oldest overwritten first.
  struct OtherCopy {
    uint16_t sequ = 0;
    uint32_t digest = 0;
  };
  static constexpr size_t kOtherCopies = 64;
  std::array<OtherCopy, kOtherCopies> _others{};
  size_t _others_used = 0;
  size_t _others_next = 0;
  struct SequWindow {
    bool started = false;
    uint16_t first = 0;
    uint16_t last = 0;
  };
  SequWindow _windows[3];
};

}  // namespace nov
