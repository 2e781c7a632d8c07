/*
 * Estimates from packet timing whether the incoming path is overloaded, and adds that verdict and
 * a receive rate to probe acknowledgements. SetCCStat takes in each media packet: ComputeDeltas
 * turns arrivals into spacing between groups, the trendline judges that spacing, and
 * IsFakeCongestion can veto an overuse verdict. SendProbeBWAck then stamps _bw_state and the rate
 * from RecvRateHistory on the acknowledgements that pass through it. The smoothed delay variation
 * sets both how many groups are judged and how long the rate window is.
 */
#include "nov_recv_rate_tcc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CmTrace.h"

namespace nov {

CmResultCode INovRecvRateEvaluateApi::CreateInstance(std::unique_ptr<INovRecvRateEvaluateApi>& out,
                                                     INovCtrlRecvOwner* owner, const std::string& confid, uint64_t id,
                                                     const NovTrptNegedFeature& feature) {
  if (FeatureTestFun::IsFeatureEnabled(feature, TRPT_FEATURE_TCC)) {
    out = std::make_unique<experimental::NovRecvRateEvaluateTcc>(owner, confid, id);
  } else {
    out = std::make_unique<NovCtrlRecv>(owner, confid, id);
  }
  return CM_OK;
}

}  // namespace nov

namespace nov::experimental {

// The start is rounded down to a slot boundary, so with 30 ms slots a time of 1234 is stored as
// 1230. The oldest slots go once more than _max_slots are held.
void RecvRateHistory::AddSlot(uint32_t bytes, int64_t now) {
  _slots.push_back({bytes, now - now % _slot_mills});
  while (_slots.size() > _max_slots) _slots.pop_front();
}

void RecvRateHistory::AddBytes(uint32_t bytes, int64_t now) {
  if (_open_start == 0) _open_start = now;
  // A slot is closed by the first packet that comes a full slot length after it opened, not by a
  // timer. Idle time adds no empty slots, so stored starts can lie far apart.
  if (now - _open_start >= _slot_mills) {
    AddSlot(_open_bytes, _open_start);
    _open_start = now;
    _open_bytes = 0;
  }
  _open_bytes += bytes;
}

uint32_t RecvRateHistory::GetLatestBps(int64_t window, int64_t now) const {
  window = std::min(window, _span_mills);
  // With a 400 ms window and 30 ms slots the boundary is now - 390. At now 10000 a slot starting
  // at 9600 lies before 9610, so it is counted whole and ends the walk with a span of 400 ms;
  // 50000 bytes then give 1000000 bit/s.
  const int64_t boundary = now - window + window % _slot_mills;
  uint64_t bytes = _open_bytes;
  int64_t start = _open_start;
  for (auto it = _slots.rbegin(); it != _slots.rend(); ++it) {
    bytes += it->bytes;
    start = it->start;
    if (it->start < boundary) break;
  }
  const int64_t span = now - start;
  // When the slot opened in this very millisecond the span is 0, and one slot length replaces it
  // to avoid a division by zero.
  const float div = static_cast<float>(span != 0 ? span : _slot_mills);
  return static_cast<uint32_t>(static_cast<float>(bytes) * 8000.0f / div);
}

NovRecvRateEvaluateTcc::NovRecvRateEvaluateTcc(INovCtrlRecvOwner* owner, const std::string& confid, uint64_t tid)
    : NovCtrlRecv(owner, confid, tid) {}

// Returns true when a packet opens a new group and two finished groups lie behind it: the first
// packet of group C yields B minus A. The outputs are valid only on true.
bool NovRecvRateEvaluateTcc::ComputeDeltas(int64_t send, int64_t arrival, int64_t& send_delta,
                                           int64_t& arrival_delta) {
  if (_cur.last_arrival == 0) {
    _cur = {send, send, arrival, arrival};
    return false;
  }
  if (send < _cur.first_send) return false;
  const int64_t ad = arrival - _cur.last_arrival;
  // Packets that arrive within 5 ms of each other but were sent further apart have queued up
  // together, so they stay in one group until it spans 100 ms of arrival time.
  const bool burst = ad <= 5 && ad < send - _cur.last_send && arrival - _cur.first_arrival < 100;
  if (send == _cur.last_send || burst || send - _cur.first_send <= _group_span_mills) {
    _cur.last_send = std::max(_cur.last_send, send);
    _cur.last_arrival = arrival;
    return false;
  }
  bool produced = false;
  if (_prev.last_arrival != 0) {
    send_delta = _cur.last_send - _prev.last_send;
    arrival_delta = _cur.last_arrival - _prev.last_arrival;
    if (arrival_delta < 0) {
      // After a valid pair, the third negative spacing in a row clears both groups, and the first
      // two leave them as they are. _reorder_count starts at 3, so before any valid pair a single
      // one is enough.
      if (_reorder_count++ >= 2) {
        CM_WARNING_TRACE_THIS("[CCSTAT]:" << "ComputeDeltas" << "[TCC]"
                                          << "Packets between send burst arrived out of order, resetting."
                                          << " arrival_time_delta : " << static_cast<long long>(arrival_delta)
                                          << " send time delta : " << static_cast<long long>(send_delta));
        _reorder_count = 0;
        _cur = {};
        _prev = {};
      }
      return false;
    }
    _reorder_count = 0;
    produced = true;
  }
  _prev = _cur;
  _cur = {send, send, arrival, arrival};
  return produced;
}

// Overuse is real when the variations sum to at least 21, the largest is under 70% of the sum,
// more than three exceed the mean and the delay is above 40. Four values of 1 and four of 10 sum
// to 44 and pass the first three tests.
bool NovRecvRateEvaluateTcc::IsFakeCongestion() {
  if (_delay_deltas.empty()) return true;
  int64_t total = 0;
  int64_t maxv = _delay_deltas.front();
  for (int64_t d : _delay_deltas) {
    total += d;
    maxv = std::max(maxv, d);
  }
  if (total < 21) return true;
  const double avg = static_cast<double>(total) / static_cast<double>(_delay_deltas.size());
  const auto above = std::count_if(_delay_deltas.begin(), _delay_deltas.end(),
                                   [avg](int64_t d) { return static_cast<double>(d) > avg; });
  const int32_t delay = _delay._delay;
  bool fake = true;
  if (static_cast<double>(total) * 0.7 > static_cast<double>(maxv) && above > 3) fake = delay < 41;
  if (delay > 40) {
    CM_WARNING_TRACE_THIS("[CCSTAT]:" << "IsFakeCongestion" << "[TCC]" << " delay=" << static_cast<long>(delay)
                                      << " win_size = " << static_cast<unsigned long long>(win_size)
                                      << " total = " << static_cast<long long>(total)
                                      << " max = " << static_cast<long long>(maxv) << " avg = " << avg
                                      << " ratio =" << static_cast<long long>(maxv / total)
                                      << ",count = " << static_cast<long long>(above)
                                      << ", is_fake = " << static_cast<long>(fake ? 1 : 0)
                                      << ", tid = " << static_cast<unsigned long long>(tid));
  }
  return fake;
}

void NovRecvRateEvaluateTcc::SetCCStat(const MediaDataPduHeader& header, int64_t now, uint32_t pktlen) {
  int64_t s = 0;
  int64_t a = 0;
  if (ComputeDeltas(header._send_ts, now, s, a)) {
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(s));
    double& owd = _net_observer->_owd_avg;
    owd = std::abs(d) * 0.0005 + owd * 0.9995;
    // An average of 3 ms gives 40 groups and 800 ms, or 1200 ms when loss is nonzero. The group
    // count reaches its cap of 120 at an average of 11 ms.
    win_size = owd <= 1.0 ? 20 : std::min<uint64_t>(static_cast<uint64_t>((owd - 1) * 10 + 20), 120);
    _trendline.UpdateWindowSize(win_size);
    const int64_t base = owd <= 1.0 ? 400 : static_cast<int64_t>((owd - 1) * 200) + 400;
    _win_time_mills = loss != 0 ? std::min<int64_t>(base + 400, 1500) : std::min<int64_t>(base, 1500);
    _delay_deltas.push_back(d);
    while (_delay_deltas.size() > win_size) _delay_deltas.pop_front();
    _trendline.Update(static_cast<int>(a), static_cast<int>(s), now);
    switch (_trendline.GetNetStatus()) {
      case NET_STATUS_OVERUSE:
        // The acknowledgement goes out once, on entering state 2. _bw_state is set first because
        // SendProbeBWAck reads it, and the timestamps go into _delay before its value is taken.
        if (_bw_state != 2 && !IsFakeCongestion()) {
          _bw_state = 2;
          _delay.InputTimeStamp(static_cast<int32_t>(header._send_ts), static_cast<int32_t>(now));
          ProbeAck ack;
          ack._jitt = static_cast<int16_t>(std::clamp<int32_t>(_delay._delay, -32768, 32767));
          SendProbeBWAck(header._send_ts, ack, now);
        }
        break;
      case NET_STATUS_UNDERUSE:
        _bw_state = 0;
        break;
      case NET_STATUS_NORMAL:
        // Going back to normal takes two normal verdicts: 2 becomes 0, then 0 becomes 1.
        if (_bw_state == 2) {
          _bw_state = 0;
        } else if (_bw_state == 0) {
          _bw_state = 1;
        }
        break;
      default:
        CM_ERROR_TRACE_THIS("[CCSTAT]:" << "SetCCStat" << "[TCC]" << "Invalid BandwidthUsage.");
        break;
    }
  }
  // Packets that finish no group are counted too. An acknowledgement sent from the switch above
  // does not yet include this packet in its rate.
  _rate_history->AddBytes(pktlen, now);
  NovCtrlRecv::SetCCStat(header, now, pktlen);
}

void NovRecvRateEvaluateTcc::SendProbeBWAck(uint32_t sendts, const ProbeAck& ack, int64_t now) {
  ProbeAck a = ack;
  // State 2 adds 128 to the flags and state 1 adds 64. The bits are ORed in, so the caller must
  // leave bits 6-7 clear.
  a._retf = static_cast<uint8_t>(a._retf | (_bw_state << 6));
  a._rate = _rate_history->GetLatestBps(std::min(_win_time_mills, _rate_history->_span_mills), now);
  NovCtrlRecv::SendProbeBWAck(sendts, a, now);
}

}  // namespace nov::experimental
