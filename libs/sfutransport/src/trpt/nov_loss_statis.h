// Receiving side of an audio stream: loss, recovery and continuous-loss
// figures over windows of received numbers, and the receive rate.
// Single-threaded, inside the audio receive transport.
#pragma once

#include <cstdint>
#include <list>
#include <utility>

namespace nov {

// Runs of exactly 2..9 missing units, then runs of 10 or more.
struct DevmanLossContinueInfo {
  uint32_t counts[9] = {};
  void InitDevmanLossContinueInfo() {
    for (uint32_t& c : counts) c = 0;
  }
};

enum RECOVE_MODE : int32_t {
  RECOVE_FEC = 0,
  RECOVE_NACK = 1,
  RECOVE_FEC_SEQ = 2,
};

class NovLossStatis {
 public:
  using SeqList = std::list<std::pair<int64_t, uint16_t>>;  // (time, number), in number order

  void InputSequId(int64_t now, uint16_t seq) { InputSequ(now, seq, _received); }
  static void InputSequ(int64_t now, uint16_t seq, SeqList& list);
  void InputRecoverSequId(uint16_t seq, RECOVE_MODE mode, int64_t now);
  // A retransmission of `seq` after it was already recovered counts as repeated.
  void StatisRepeatSequs(int64_t now, uint16_t seq);
  static bool FindSeqNum(uint16_t seq, const SeqList& list);
  // The window's last entry: the newest received more than 100 ms before
  // `now`, else the oldest. The received list must not be empty.
  void FindStatisEndIter(int64_t now, SeqList::iterator& end);
  // Whether a window newer than the last is ready; packets younger than
  // 100 ms wait for reordering, and a window needs more than 20 numbers and
  // more than 1000 ms.
  bool Calculate(int64_t now);
  // The figures of the window Calculate just closed.
  void ComputeLossRate();
  static void ComputeRecoverRatio(uint32_t lost, uint32_t all, uint32_t fec, uint16_t& r_all, uint16_t& r_fec,
                                  uint16_t& r_nack);
  void ComputeLossDensity(uint16_t& out, uint32_t lost) const;
  void InitContinueLossAndRecordPreterminfo();
  void InitDevmanContinueLossAndRecordDevmanPreterminfo();
  void GetContinueLossInfo(uint16_t& a, uint16_t& b, uint16_t& c) const {
    a = _rep_runs5;
    b = _rep_runs10;
    c = _rep_runs20;
  }
  void GetDevmanContinueLossInfo(DevmanLossContinueInfo& out) const { out = _prev_runs; }

  uint32_t LossRate() const { return _loss_rate; }
  uint32_t ResidualLossRate() const { return _residual_rate; }
  uint32_t LostCount() const { return _lost_count; }
  uint16_t TotalRecoverRatio() const { return _all_ratio; }
  uint16_t FecRecoverRatio() const { return _fec_ratio; }
  uint16_t NackRecoverRatio() const { return _nack_ratio; }
  uint16_t LossDensity() const { return _density; }
  uint16_t RepeatRatio() const { return _repeat_ratio; }
  uint16_t WindowStart() const { return _win_start; }
  uint16_t WindowEnd() const { return _win_end; }

 private:
  void CalculateContinueloss(SeqList::iterator end);
  // Moves the received entries before `end` out; those not older than the
  // window start go to the judged list and are counted.
  uint32_t GetGottemPktNum(SeqList::iterator end);
  uint32_t GetRecoverNum(SeqList& list);

  SeqList _received;
  uint16_t _win_start = 0;
  uint16_t _win_end = 0;
  bool _started = false;
  uint32_t _gotten = 0;
  uint32_t _loss_rate = 0;
  uint32_t _residual_rate = 0;
  uint32_t _lost_count = 0;
  uint16_t _runs5 = 0, _runs10 = 0, _runs20 = 0;
  uint16_t _rep_runs5 = 0, _rep_runs10 = 0, _rep_runs20 = 0;
  DevmanLossContinueInfo _runs;
  DevmanLossContinueInfo _prev_runs;
  uint16_t _all_ratio = 100, _fec_ratio = 100, _nack_ratio = 100;
  uint16_t _density = 0;
  uint16_t _repeat_ratio = 0;
  SeqList _recovered;
  SeqList _fec_recovered;
  SeqList _judged;
  SeqList _repeated;
};

// Received bit/s over windows of at least 1000 ms.
class AudRateCalculate {
 public:
  void AddPacket(int64_t now, uint32_t bytes) {
    if (_start == 0) _start = now;
    _bytes += bytes;
  }
  bool Calculate(int64_t now);
  uint32_t Rate() const { return _rate; }

 private:
  int64_t _start = 0;
  uint32_t _bytes = 0;
  uint32_t _rate = 0;
};

}  // namespace nov
