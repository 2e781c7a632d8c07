/*
 * Keeps one target bit rate from several feedback paths. UpdateNetqInfo refreshes the AIMD cap,
 * while UpdateLossRate fits a loss trend, classifies it in Detect and recomputes the target in
 * UpdateEstimate. The trend becomes a raise, hold or cut status only in UpdateSendBitRate, so
 * estimates act on the status left by the last such call. UpdateNetworkRate can freeze the target,
 * which suspends the loss and AIMD paths until it is released. GetSendBitRate applies the
 * congestion reduction on the way out.
 */
#include "nov_aud_bw_estimation.h"

#include <algorithm>
#include <cmath>

#include "CmTrace.h"

namespace nov {
namespace {
constexpr size_t kLossSamples = 20;
constexpr uint32_t kMaxTarget = 1048576;
}  // namespace

NovAudBwEstimation::NovAudBwEstimation() {
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "audbw",
                "[AUDBWE]:" << "NovAudBwEstimation" << " this=" << static_cast<const void*>(this));
}

NovAudBwEstimation::~NovAudBwEstimation() {
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "audbw",
                "[AUDBWE]:" << "~NovAudBwEstimation" << " this=" << static_cast<const void*>(this));
}

// The upper bound is applied last and would win over the lower one; UpdateMaxBitrateThreshold
// keeps it from falling below _min_target.
uint32_t NovAudBwEstimation::Clamp(uint64_t v) const {
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(v, _min_target), _max_target));
}

// The history must not be empty, as its size is the divisor; both callers check that.
uint32_t NovAudBwEstimation::Mean(const History& h) {
  double sum = 0.0;
  for (const auto& s : h) sum += s.second;
  return static_cast<uint32_t>(static_cast<uint64_t>(sum) / h.size());
}

void NovAudBwEstimation::UpdateRecvRateHistory(uint32_t rate, int64_t now) {
  while (!_recv_history.empty() && now - _recv_history.front().first >= 3001) _recv_history.pop_front();
  _recv_history.emplace_back(now, rate);
}

void NovAudBwEstimation::UpdateNetqInfo(const ITrptRecvSink::NetAckInfo& info, int64_t now) {
  _rtt = info._rtt;
  _recv_rate = info._rate;
  UpdateRecvRateHistory(info._rate, now);
  _net_status = info._retf;
  // While frozen, _aimd_cap holds the rate set by UpdateNetworkRate and must not be overwritten.
  if (_frozen) return;
  const uint32_t acked = std::max(_target, _smooth_send);
  const uint32_t rate = _aimd.Update(static_cast<NET_STATUS>(_net_status), acked, now);
  // The measured receive rate is a floor for the cap, so the controller can't push it below what
  // is arriving.
  _aimd_cap = std::max(_recv_rate, rate);
}

// Ordinary least squares on centred values: (0, 10) and (100, 20) give 0.1 per ms. Fewer than two
// samples, or samples all at one time, count as flat.
double NovAudBwEstimation::LinearFitSlope(const History& samples) {
  if (samples.size() < 2) return 0.0;
  double mx = 0.0, my = 0.0;
  for (const auto& s : samples) {
    mx += static_cast<double>(s.first);
    my += s.second;
  }
  mx /= static_cast<double>(samples.size());
  my /= static_cast<double>(samples.size());
  double num = 0.0, den = 0.0;
  for (const auto& s : samples) {
    const double dx = static_cast<double>(s.first) - mx;
    num += dx * (s.second - my);
    den += dx * dx;
  }
  return den == 0.0 ? 0.0 : num / den;
}

void NovAudBwEstimation::UpdateThreshold(double trend, int64_t now) {
  if (_last_threshold_update == 0) _last_threshold_update = now;
  const double m = std::fabs(trend);
  // An outlier more than 10 above the threshold is ignored, so a single spike can't desensitise
  // the detector.
  if (m > _threshold + 10.0) {
    _last_threshold_update = now;
    return;
  }
  const double k = m < _threshold ? _k_down : _k_up;
  const double dt = static_cast<double>(std::min<int64_t>(now - _last_threshold_update, 100));
  // A threshold of 6.5 with a magnitude of 8.5 and 100 ms moves to 8.24. The downward gain is
  // larger, so sensitivity returns faster than it is lost.
  _threshold = std::clamp(_threshold + (m - _threshold) * k * dt, 2.0, 25.0);
}

void NovAudBwEstimation::Detect(double slope, int64_t now) {
  const double trend = 1000.0 * slope * _trend_gain;
  if (trend > _threshold) {
    const bool again = _overuse_counter > 0;
    ++_overuse_counter;
    // Rising loss needs two calls in a row above the threshold, the later slope not smaller. A
    // slope of 0.002 gives a trend of 8, above 6.5, but the first such call only counts.
    if (again && slope >= _prev_slope) {
      _overuse_counter = 0;
      _loss_trend_state = 1;
    }
  } else if (trend < -_threshold) {
    _overuse_counter = 0;
    _loss_trend_state = 2;
  } else {
    _overuse_counter = 0;
    _loss_trend_state = 0;
  }
  _prev_slope = slope;
  // Runs after the comparison, so a trend is judged by the threshold that stood before it.
  UpdateThreshold(trend, now);
}

void NovAudBwEstimation::UpdateLossRate(uint32_t loss, uint32_t loss_max, int64_t now) {
  if (!_started) {
    _started = true;
    _start_time = now;
  }
  if (_frozen) {
    _last_loss = loss;
    _loss_max = loss_max;
    _last_loss_time = now;
    if (loss_max >= 80 && loss_max <= 90 && _net_status != NET_STATUS_OVERUSE) _frozen = false;
    return;
  }
  _loss_cut_done = false;
  // Four fifths new, one fifth previous, fraction dropped: 10 after 5 gives 9.
  const double sample = std::trunc(0.8 * loss + 0.2 * _last_loss);
  _loss_history.emplace_back(now - _start_time, sample);
  while (_loss_history.size() > kLossSamples) _loss_history.pop_front();
  // Until 20 samples exist the previous slope is reused; it starts at 0, so early reports read as
  // steady.
  const double slope = _loss_history.size() == kLossSamples ? LinearFitSlope(_loss_history) : _prev_slope;
  Detect(slope, now);
  // Must run before the fields below are stored: UpdateEstimate measures the gap since the
  // previous report, which would otherwise be 0.
  UpdateEstimate(now);
  _last_loss = loss;
  _loss_max = loss_max;
  _last_loss_time = now;
}

// Keeps values rising from front to back, so the front is the lowest target of the last 3 seconds:
// 500, 400, 450 leaves 400, 450.
void NovAudBwEstimation::UpdateMinHistory(int64_t now) {
  while (!_min_history.empty() && now - _min_history.front().first >= 3000) _min_history.pop_front();
  while (!_min_history.empty() && _min_history.back().second >= _target) _min_history.pop_back();
  _min_history.emplace_back(now, _target);
}

void NovAudBwEstimation::UpdateEstimate(int64_t now) {
  _estimate = _target;
  // An RTT above 3 seconds overrides the loss logic: a 20% cut, at most once a second and not
  // below _min_target.
  if (_rtt >= 3001) {
    if (now - _last_cut_time >= 1000 && _target > _min_target) {
      _estimate = static_cast<uint32_t>(std::max(0.8 * _target, static_cast<double>(_min_target)));
      _last_cut_time = now;
    }
  } else if (now - _start_time <= 1999) {
    // In the first two seconds the estimate jumps to the highest known cap; the limits at the end
    // still bound the target.
    _estimate = std::max({_net_cap, _target, _aimd_cap});
    if (_estimate != _target) {
      _min_history.clear();
      _min_history.emplace_back(now, _target);
    }
  } else {
    UpdateMinHistory(now);
    // Reports that stopped for 6 seconds are taken as a bad sign, and the estimate drops by a
    // fifth.
    if (now - _last_loss_time >= 6000) {
      if (now - _last_decay_time >= 1001) {
        _estimate = static_cast<uint32_t>(0.8 * _estimate);
        _last_decay_time = now;
      }
    } else if (_rc_status == LOSS_STATUS_DECREASE) {
      if (!_loss_cut_done && now - _last_cut_time > static_cast<int64_t>(_rtt) + 300) {
        // Cuts by half the loss figure in percent: a loss of 20 keeps 180/200, turning 1000000
        // into 900000. The min keeps the subtraction from wrapping.
        const uint32_t keep = 200 - std::min<uint32_t>(_last_loss, 200);
        _estimate = static_cast<uint32_t>(static_cast<uint64_t>(keep) * _estimate / 200);
        _loss_cut_done = true;
        _last_cut_time = now;
      }
    } else if (_rc_status == LOSS_STATUS_INCREASE && !_min_history.empty()) {
      // Raises from the recent low, not the current target, so repeated calls don't compound: a
      // low of 500000 allows 540000 while it stays in the window.
      _estimate = static_cast<uint32_t>(std::min(1.08 * _min_history.front().second, 4294967295.0));
    }
  }
  uint32_t v = _frozen ? Limit(_estimate, _net_cap) : _estimate;
  v = Limit(Limit(v, _aimd_cap), _estimate);
  _target = Clamp(v);
}

LOSS_STATUS NovAudBwEstimation::UpdateRateControlStatus(LOSS_STATUS status) const {
  switch (_loss_trend_state) {
    case 0:
      return LOSS_STATUS_INCREASE;
    case 1:
      // A cut status lasts one step: the next call with loss still rising gives hold, and a raise
      // must come before another cut.
      return status == LOSS_STATUS_INCREASE ? LOSS_STATUS_DECREASE : LOSS_STATUS_HOLD;
    default:
      return status;
  }
}

void NovAudBwEstimation::UpdateSendBitRate(uint32_t send, uint32_t, uint32_t, int64_t) {
  _smooth_send = static_cast<uint32_t>(0.8 * send + 0.2 * _smooth_send);
  if (_frozen) return;
  // Lifts the target to what is really being sent, within the caps.
  if (_target < _smooth_send) _target = Clamp(Limit(Limit(_smooth_send, _aimd_cap), _estimate));
  _rc_status = UpdateRateControlStatus(_rc_status);
  // Restarts the low-water window, so the next raise builds on the target of that moment.
  _min_history.clear();
}

void NovAudBwEstimation::UpdateMaxBitrateThreshold() {
  // Fewer than three samples are too thin to move the ceiling. A mean of 500000 sets it to 550000;
  // the result stays between _min_target and kMaxTarget.
  if (_send_history.size() < 3) return;
  const uint32_t m = static_cast<uint32_t>(std::min(1.1 * Mean(_send_history), 4294967295.0));
  _max_target = std::min(std::max(m, _min_target), kMaxTarget);
}

void NovAudBwEstimation::UpdateActualSendBandwidth(uint32_t rate, int64_t now) {
  while (!_send_history.empty() && now - _send_history.front().first >= 1501) _send_history.pop_front();
  _send_history.emplace_back(now, rate);
  UpdateMaxBitrateThreshold();
}

uint32_t NovAudBwEstimation::GetAvgRecvRate(int64_t) const {
  return _recv_history.empty() ? _recv_rate : Mean(_recv_history);
}

void NovAudBwEstimation::UpdateNetworkRate(int32_t indication, uint32_t rate, int64_t now) {
  const uint32_t avg = GetAvgRecvRate(now);
  if (indication == 2 || (_net_status != NET_STATUS_OVERUSE && _loss_max >= 80 && _loss_max <= 90)) {
    _frozen = false;
    return;
  }
  // Summed in 64 bits and capped, so a huge rate can't wrap to a small one. An average of 300000
  // plus 200000 holds at 500000, subject to Clamp.
  const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(avg) + rate, 4294967295u);
  _net_cap = _aimd_cap = _estimate = static_cast<uint32_t>(held);
  _frozen = true;
  _target = Clamp(held);
}

// Limit treats a cap of 0 as no cap, and Clamp can still lift a small rate to _min_target.
void NovAudBwEstimation::UpdateTargetBitrate(uint32_t rate, int64_t) {
  uint32_t v = _frozen ? Limit(rate, _net_cap) : rate;
  _target = Clamp(Limit(Limit(v, _aimd_cap), _estimate));
}

void NovAudBwEstimation::SetNetCongestStatus(int32_t status) {
  _congest_status = status;
  CM_TRACE_LINE(CMTRACE_LEVEL_INFO, "audbw",
                "[AUDBWE]:" << "SetNetCongestStatus" << ",net_congest_status= " << static_cast<long>(status)
                            << " this=" << static_cast<const void*>(this));
}

// Congestion levels 2 and 1 allow one and two thirds of the smoothed send rate: 900000 gives
// 300000 or 600000. This may go below _min_target and leaves _target itself unchanged.
uint32_t NovAudBwEstimation::GetSendBitRate() const {
  if (_congest_status == 2) return std::min(_target, _smooth_send / 3);
  if (_congest_status == 1) return std::min(_target, static_cast<uint32_t>(2ull * _smooth_send / 3));
  return _target;
}

}  // namespace nov
