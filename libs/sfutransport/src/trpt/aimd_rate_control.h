// Additive-increase, multiplicative-decrease rate control driven by a
// network-state verdict and an acknowledged rate, with a link-capacity
// estimate from the rates seen at over-use. The audio bandwidth estimate
// builds on it. Single-threaded.
#pragma once

#include <cstdint>

#include "link_capacity_estimator.h"
#include "trendline_estimator.h"

namespace nov {

class AimdRateControl {
 public:
  static constexpr uint32_t kMinBitrate = 66560;
  static constexpr uint32_t kMaxBitrate = 3145728;

  AimdRateControl();
  ~AimdRateControl();
  AimdRateControl(const AimdRateControl&) = delete;
  AimdRateControl& operator=(const AimdRateControl&) = delete;

  void SetRtt(uint32_t rtt) { _rtt = rtt; }
  // The first acknowledged rate is taken 5001 ms after it was first seen
  // (or at once by an over-use); answers the current bit rate.
  uint32_t Update(NET_STATUS state, uint32_t acked, int64_t now);
  void ChgBitrate(uint32_t current, NET_STATUS state, uint32_t acked, int64_t now);
  void ChgState(NET_STATUS state, int64_t now);
  double GetNearMaxIncreaseRateBpsPerSecond() const;
  uint32_t ClampBitrate(uint32_t new_rate, uint32_t acked) const;
  uint32_t MultiplicativeRateIncrease(int64_t now, int64_t last, uint32_t current) const;
  uint32_t AdditiveRateIncrease(int64_t now, int64_t last) const;

  uint32_t Current() const { return _current_bitrate; }
  bool IsInit() const { return _bitrate_is_init; }
  int32_t State() const { return _rate_control_state; }
  LinkCapacityEstimator& Capacity() { return _link_capacity; }

 private:
  bool _bitrate_is_init = false;
  uint32_t _rtt = 0;
  int64_t _first_ack_time = 0;
  uint32_t _current_bitrate = kMaxBitrate;
  int32_t _rate_control_state = 0;
  int64_t _time_last_bitrate_change = 0;
  int64_t _time_last_bitrate_decrease = 0;
  LinkCapacityEstimator _link_capacity;
  double _beta = 0.85;
};

}  // namespace nov
