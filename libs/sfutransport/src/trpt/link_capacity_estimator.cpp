/*
 * Keeps a smoothed capacity with a spread around it, so callers can tell whether a new rate still
 * fits. An estimate of 0 means none, and the next sample is then taken whole. Update moves both
 * values; the bounds lie three deviations either side.
 */
#include "link_capacity_estimator.h"

#include <algorithm>
#include <cmath>

namespace nov {
namespace {
// The lower bound is the single-precision 0.4 widened.
constexpr double kMinDeviation = static_cast<double>(0.4f);
constexpr double kMaxDeviation = 2.5;
constexpr uint32_t kNoEstimateUpper = 3145728;
}  // namespace

uint32_t LinkCapacityEstimator::UpperBound() const {
  if (!has_estimate()) return kNoEstimateUpper;
  // With an estimate of 1000 and a factor of 2.5 the deviation is 50, so the bounds are 1150 and
  // 850 kbit/s.
  const int32_t kbps = static_cast<int32_t>(estimate_kbps + 3 * deviation_estimate_kbps());
  return static_cast<uint32_t>(kbps) << 10;
}

uint32_t LinkCapacityEstimator::LowerBound() const {
  if (!has_estimate()) return 0;
  const int32_t kbps = static_cast<int32_t>(estimate_kbps - 3 * deviation_estimate_kbps());
  // A deviation wider than the estimate bounds nothing from below.
  return kbps > 0 ? static_cast<uint32_t>(kbps) << 10 : 0;
}

double LinkCapacityEstimator::deviation_estimate_kbps() const { return std::sqrt(deviation_kbps * estimate_kbps); }

void LinkCapacityEstimator::Update(uint32_t rate_bps, double alpha) {
  const double sample = static_cast<double>(rate_bps >> 10);
  if (estimate_kbps != 0) {
    estimate_kbps = alpha * sample + (1 - alpha) * estimate_kbps;
  } else {
    estimate_kbps = sample;
  }
  const double error = estimate_kbps - sample;
  // The error is taken against the already moved estimate: 1000 with a sample of 800 at alpha 0.05
  // gives 990, error 190, and a factor of 0.4 grows to about 2.2.
  deviation_kbps = alpha * error * error / std::max(estimate_kbps, 1.0) + (1 - alpha) * deviation_kbps;
  deviation_kbps = std::clamp(deviation_kbps, kMinDeviation, kMaxDeviation);
}

int64_t LinkCapacityEstimator::estimate() const { return static_cast<int64_t>(estimate_kbps * 1024); }

}  // namespace nov
