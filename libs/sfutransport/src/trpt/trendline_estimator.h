// The delay-trend overuse detector: a least-squares slope over the smoothed
// accumulated one-way delay variation, compared with a threshold that adapts
// to it. One instance per owner, on its thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace nov {

enum NET_STATUS : int32_t {
  NET_STATUS_NORMAL = 0,
  NET_STATUS_UNDERUSE = 1,
  NET_STATUS_OVERUSE = 2,
};

class TrendlineEstimator {
 public:
  TrendlineEstimator() = default;
  // Owners that adapt the threshold at their own speed up and down.
  TrendlineEstimator(double k_up, double k_down) : _k_up(k_up), _k_down(k_down) {}

  // One sample: the arrival and send spacing of two packets (ms) and the
  // arrival time (ms).
  void Update(int recv_delta, int send_delta, long long now);
  NET_STATUS GetNetStatus() const { return _net_status; }
  // Samples kept; a slope is still fitted only from 20 on.
  void UpdateWindowSize(unsigned long n) { _window_size = n; }

  // Least squares over (x, y) pairs: the slope, 0 with fewer than two
  // samples or no spread in x; the intercept through `intercept`.
  static double LinearFitSlope(const std::deque<std::pair<double, double>>& samples, double& intercept);

  double Threshold() const { return _threshold; }
  double ModifiedTrend() const { return _prev_modified_trend; }

 private:
  void Detect(double trend, int send_delta, long long now);
  void UpdateThreshold(double modified_trend, long long now);

  uint64_t _min_samples = 20;
  uint64_t _window_size = 20;
  double _smoothing_coef = 0.9;
  double _threshold_gain = 4.0;
  int32_t _num_of_deltas = 0;
  int64_t _first_arrival_ms = -1;
  double _accumulated_delay = 0;
  double _smoothed_delay = 0;
  double _prev_trend = 0;
  double _k_up = 0.0087;
  double _k_down = 0.039;
  double _overusing_time_threshold = 100.0;
  double _threshold = 12.5;
  double _prev_modified_trend = 0;
  int64_t _last_update_ms = -1;
  double _time_over_using = -1.0;
  int32_t _overuse_counter = 0;
  NET_STATUS _net_status = NET_STATUS_NORMAL;
  std::deque<std::pair<double, double>> _samples;
};

}  // namespace nov
