/*
 * Turns a network verdict and an acknowledged rate into a bit rate. Update seeds the rate and
 * hands over to ChgBitrate, where ChgState picks hold (0), raise (1) or cut (2). Raises compound
 * while no link capacity is known and turn linear once a cut has recorded one. ClampBitrate has
 * the last word on each new rate.
 */
#include "aimd_rate_control.h"

#include <algorithm>
#include <cmath>

#include "CmTrace.h"

namespace nov {

AimdRateControl::AimdRateControl() {
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "audbw",
                "[AUDBWE]:" << "AimdRateControl" << " this=" << static_cast<const void*>(this));
}

AimdRateControl::~AimdRateControl() {
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "audbw",
                "[AUDBWE]:" << "~AimdRateControl" << " this=" << static_cast<const void*>(this));
}

uint32_t AimdRateControl::Update(NET_STATUS state, uint32_t acked, int64_t now) {
  if (!_bitrate_is_init) {
    if (acked != 0 && _first_ack_time == 0) _first_ack_time = now;
    if (acked != 0 && now - _first_ack_time >= 5001) {
      _current_bitrate = acked;
      _bitrate_is_init = true;
    }
  }
  ChgBitrate(_current_bitrate, state, acked, now);
  return _current_bitrate;
}

// A normal verdict leaves state 2 alone, so a cut that ChgBitrate put off stays pending; from hold
// it starts a raise.
void AimdRateControl::ChgState(NET_STATUS state, int64_t) {
  switch (state) {
    case NET_STATUS_OVERUSE: _rate_control_state = 2; break;
    case NET_STATUS_UNDERUSE: _rate_control_state = 0; break;
    case NET_STATUS_NORMAL:
      if (_rate_control_state == 0) _rate_control_state = 1;
      break;
    default: break;
  }
}

void AimdRateControl::ChgBitrate(uint32_t current, NET_STATUS state, uint32_t acked, int64_t now) {
  if (!_bitrate_is_init && state != NET_STATUS_OVERUSE) return;
  ChgState(state, now);
  uint32_t new_rate = current;
  if (_rate_control_state == 1) {
    // Acknowledging more than the upper bound disproves the old capacity, so growth goes back to
    // the compounding branch.
    if (acked > _link_capacity.UpperBound()) _link_capacity.Reset();
    if (_link_capacity.has_estimate()) {
      new_rate = current + static_cast<uint32_t>(static_cast<double>(now - _time_last_bitrate_change) / 1000.0 *
                                                 GetNearMaxIncreaseRateBpsPerSecond());
    } else {
      new_rate = current + MultiplicativeRateIncrease(now, _time_last_bitrate_change, current);
    }
    _time_last_bitrate_change = now;
  } else if (_rate_control_state == 2) {
    // Cuts are at least RTT + 300 ms apart, which gives the last one time to show in the verdicts.
    if (now - _time_last_bitrate_decrease < int64_t{_rtt} + 300) return;
    new_rate = static_cast<uint32_t>(acked * _beta);
    if (new_rate > _current_bitrate && _link_capacity.has_estimate())
      new_rate = static_cast<uint32_t>(_beta * static_cast<double>(static_cast<uint32_t>(_link_capacity.estimate())));
    // An over-use must not raise the rate, even when the acknowledged rate exceeds the current
    // one.
    new_rate = std::min(new_rate, _current_bitrate);
    // Must precede OnOveruseDetected: after the reset, the acknowledged rate starts a fresh
    // estimate instead of being averaged into a stale one.
    if (_link_capacity.has_estimate() && new_rate < _link_capacity.LowerBound()) _link_capacity.Reset();
    _bitrate_is_init = true;
    _link_capacity.OnOveruseDetected(acked);
    _rate_control_state = 0;
    _time_last_bitrate_change = _time_last_bitrate_decrease = now;
  }
  _current_bitrate = ClampBitrate(new_rate, acked);
}

uint32_t AimdRateControl::ClampBitrate(uint32_t new_rate, uint32_t acked) const {
  const uint64_t limit = static_cast<uint64_t>(1.5 * acked) + 10240;
  // Only raises are limited, and the limit never pulls below the current rate: with 200000 current
  // and 100000 acked the limit is 160240, so a wish for 210000 ends at 200000.
  if (new_rate > _current_bitrate && new_rate > limit)
    new_rate = static_cast<uint32_t>(std::max<uint64_t>(limit, _current_bitrate));
  return std::min(std::max(new_rate, kMinBitrate), kMaxBitrate);
}

// At 1000000 bit/s and 100 ms RTT: 20000 bits per frame, 17 packets of about 1176 bits, one per
// 200 ms, so about 5882 bit/s each second.
double AimdRateControl::GetNearMaxIncreaseRateBpsPerSecond() const {
  if (_current_bitrate == 0) return 0;
  const uint32_t bits_per_frame = _current_bitrate / 50;
  const double packets_per_frame = std::ceil(bits_per_frame / 1200.0);
  const double avg_packet_bits = bits_per_frame / packets_per_frame;
  const double response_time = _rtt + 100.0;
  return std::max(4000.0, avg_packet_bits * 1000.0 / response_time);
}

uint32_t AimdRateControl::MultiplicativeRateIncrease(int64_t now, int64_t last, uint32_t current) const {
  double alpha = 0.08;
  // Growth is 8% per full second, scaled to the time passed: 500 ms gives about 3.9%. Longer gaps
  // count as one second.
  if (last != 0) alpha = std::pow(1.08, static_cast<double>(std::min<int64_t>(now - last, 1000)) / 1000.0) - 1.0;
  return static_cast<uint32_t>(std::max(current * alpha, 1000.0));
}

uint32_t AimdRateControl::AdditiveRateIncrease(int64_t now, int64_t last) const {
  return static_cast<uint32_t>(static_cast<double>(now - last) / 1000.0 * GetNearMaxIncreaseRateBpsPerSecond());
}

}  // namespace nov
