/*
 * Each update adds the difference between arrival and send spacing to a running delay, smooths it
 * and fits a line through the newest points. Detect scales the slope and turns it into a status,
 * and then lets the threshold drift towards the scaled slope. Everything carries over between
 * calls, so updates must come in arrival order.
 */
#include "trendline_estimator.h"

#include <algorithm>
#include <cmath>

namespace nov {
namespace {
constexpr int32_t kDeltaCounterMax = 1000;
constexpr int32_t kMaxAdaptOffset = 15;
constexpr int64_t kMaxTimeDeltaMs = 100;
constexpr double kMinThreshold = 6;
constexpr double kMaxThreshold = 600;
constexpr int32_t kTrendGainDeltas = 60;
}  // namespace

void TrendlineEstimator::Update(int recv_delta, int send_delta, long long now) {
  _num_of_deltas = std::min(_num_of_deltas + 1, kDeltaCounterMax);
  if (_first_arrival_ms == -1) _first_arrival_ms = now;
  // The deltas come from a peer's 32-bit times: their difference is taken whole.
  _accumulated_delay += static_cast<double>(recv_delta) - static_cast<double>(send_delta);
  // With the coefficient at 0.9, a sudden step of 10 ms moves the smoothed value by 1 ms at first.
  _smoothed_delay = _smoothing_coef * _smoothed_delay + (1 - _smoothing_coef) * _accumulated_delay;
  _samples.emplace_back(static_cast<double>(now - _first_arrival_ms), _smoothed_delay);
  while (_samples.size() > _window_size) _samples.pop_front();
  // Until enough samples exist the previous slope is reused, which is 0 at the start.
  double trend = _prev_trend;
  if (_samples.size() >= _min_samples) {
    double intercept = 0;
    trend = LinearFitSlope(_samples, intercept);
  }
  Detect(trend, send_delta, now);
}

double TrendlineEstimator::LinearFitSlope(const std::deque<std::pair<double, double>>& samples, double& intercept) {
  intercept = 0;
  if (samples.size() < 2) return 0;
  double sum_x = 0;
  double sum_y = 0;
  for (const auto& [x, y] : samples) {
    sum_x += x;
    sum_y += y;
  }
  const double n = static_cast<double>(samples.size());
  const double mean_x = sum_x / n;
  const double mean_y = sum_y / n;
  double num = 0;
  double den = 0;
  for (const auto& [x, y] : samples) {
    num += (x - mean_x) * (y - mean_y);
    den += (x - mean_x) * (x - mean_x);
  }
  if (den == 0) return 0;
  const double slope = num / den;
  intercept = mean_y - slope * mean_x;
  return slope;
}

void TrendlineEstimator::Detect(double trend, int send_delta, long long now) {
  if (_num_of_deltas <= 1) {
    _net_status = NET_STATUS_NORMAL;
    return;
  }
  // Few deltas weaken the slope. From 60 on, a slope of 0.06 gives 60 * 0.06 * 4 = 14.4, above the
  // initial threshold of 12.5.
  const double modified_trend = std::min(_num_of_deltas, kTrendGainDeltas) * trend * _threshold_gain;
  _prev_modified_trend = modified_trend;
  if (modified_trend > _threshold) {
    if (_time_over_using == -1) {
      _time_over_using = static_cast<double>(send_delta / 2);
    } else {
      _time_over_using += send_delta;
    }
    const int32_t before = _overuse_counter++;
    // One crossing is not enough: it takes a second in a row, more than 100 ms of send time and a
    // slope that is not falling. At a spacing of 60 ms the time runs 30, 90, 150, so the third
    // crossing reports overuse.
    if (before > 0 && _time_over_using > _overusing_time_threshold && trend >= _prev_trend) {
      _time_over_using = 0;
      _overuse_counter = 0;
      _net_status = NET_STATUS_OVERUSE;
    }
  } else {
    _time_over_using = -1;
    _overuse_counter = 0;
    // Overuse, once reported, lasts until the slope is back under the threshold.
    _net_status = modified_trend < -_threshold ? NET_STATUS_UNDERUSE : NET_STATUS_NORMAL;
  }
  _prev_trend = trend;
  UpdateThreshold(modified_trend, now);
}

void TrendlineEstimator::UpdateThreshold(double modified_trend, long long now) {
  if (_last_update_ms == -1) _last_update_ms = now;
  const double magnitude = std::fabs(modified_trend);
  // Values far above the threshold are left out, so a single spike cannot raise it and hide later
  // overuse.
  if (magnitude <= _threshold + kMaxAdaptOffset) {
    const double k = magnitude < _threshold ? _k_down : _k_up;
    const int64_t span = std::min<int64_t>(now - _last_update_ms, kMaxTimeDeltaMs);
    // Up at the default speed, a magnitude of 20 after 50 ms lifts 12.5 by 0.0087 * 7.5 * 50,
    // about 3.3. The capped span keeps a long pause from causing a jump.
    _threshold += k * (magnitude - _threshold) * static_cast<double>(span);
    _threshold = std::clamp(_threshold, kMinThreshold, kMaxThreshold);
  }
  _last_update_ms = now;
}

}  // namespace nov
