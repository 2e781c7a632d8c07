// One-way delay of the received audio PDUs: a drift-compensated prediction
// in blocks of 20 samples, the excess over it as the jitter, and the
// delay-trend detector's verdict as the net status. Single-threaded.
#pragma once

#include <cstdint>

#include "trendline_estimator.h"

namespace nov {

class JitterDelayStatis {
 public:
  void InputTimeStamp(int32_t send_time, int32_t arrival_time);
  void TSDelyCompensation(int64_t delay);
  uint32_t GetJitterDelay() const { return static_cast<uint32_t>(_jitter); }
  NET_STATUS GetNetStatus() const { return _trend.GetNetStatus(); }
  int64_t PredictedDelay() const { return _predicted; }
  int64_t Step() const { return _step; }

 private:
  int32_t _prev_send = -1;
  int32_t _prev_arrival = -1;
  TrendlineEstimator _trend;
  bool _inited = false;
  uint64_t _jitter = 0;
  uint64_t _n = 0;
  int64_t _block_sum = 0;
  int64_t _prev_block_avg = 0;
  int64_t _predicted = 0;
  int64_t _step = 0;
  int64_t _step_candidate = 0;
  int64_t _slope = 0;
  int64_t _stable_cnt = 0;
  int64_t _error = 0;
  int64_t _error_limit = 4000;
  int64_t _jitter_divisor = 4;
};

}  // namespace nov
