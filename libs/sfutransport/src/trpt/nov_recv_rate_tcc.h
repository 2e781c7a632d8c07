// The receiving half of the delay-gradient congestion control: groups
// arrivals by send time, feeds the delay variation between groups to a
// trendline overuse detector, ignores short spikes, and reports its verdict
// in bits 6-7 of every probe acknowledgement's flags together with the rate
// received over a delay-dependent window. Network thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "nov_ctrl_recver.h"
#include "trendline_estimator.h"

namespace nov::experimental {

struct TccNetObserver {
  double _owd_avg = 0;  // smoothed absolute delay variation, ms
};

// Bytes received per fixed slot, for the rate over a recent window.
class RecvRateHistory {
 public:
  struct Slot {
    uint32_t bytes = 0;
    int64_t start = 0;
  };
  RecvRateHistory(int64_t slot_mills = 30, uint64_t max_slots = 50)
      : _slot_mills(slot_mills), _max_slots(max_slots), _span_mills(slot_mills * static_cast<int64_t>(max_slots)) {}

  void AddBytes(uint32_t bytes, int64_t now);
  void AddSlot(uint32_t bytes, int64_t now);
  // Bit/s over about the last `window` ms, the open slot included.
  uint32_t GetLatestBps(int64_t window, int64_t now) const;

  std::list<Slot> _slots;  // oldest first
  uint32_t _open_bytes = 0;
  int64_t _open_start = 0;  // 0: no slot open yet
  int64_t _slot_mills;
  uint64_t _max_slots;
  int64_t _span_mills;
};

class NovRecvRateEvaluateTcc : public NovCtrlRecv {
 public:
  NovRecvRateEvaluateTcc(INovCtrlRecvOwner* owner, const std::string& confid, uint64_t tid);

  void SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t pktlen) override;
  void SendProbeBWAck(uint32_t sendts, const ProbeAck& ack, int64_t now) override;

  // The send and arrival spacing of the two newest complete groups.
  bool ComputeDeltas(int64_t send, int64_t arrival, int64_t& send_delta, int64_t& arrival_delta);
  bool IsFakeCongestion();

  struct Group {
    int64_t first_send = 0;
    int64_t last_send = 0;
    int64_t first_arrival = 0;
    int64_t last_arrival = 0;
  };

  int32_t _bw_state = 1;  // 0 after overuse or while under-using, 1 normal, 2 overusing
  TrendlineEstimator _trendline{0.002, 0.00018};
  std::shared_ptr<TccNetObserver> _net_observer = std::make_shared<TccNetObserver>();
  int64_t _win_time_mills = 400;
  uint64_t win_size = 20;
  std::deque<int64_t> _delay_deltas;  // oldest first
  std::shared_ptr<RecvRateHistory> _rate_history = std::make_shared<RecvRateHistory>();
  Group _cur;
  Group _prev;
  int64_t _group_span_mills = 2;
  int32_t _reorder_count = 3;
};

}  // namespace nov::experimental
