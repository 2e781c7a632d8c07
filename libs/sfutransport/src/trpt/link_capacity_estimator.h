// A running estimate of the link capacity (kbit/s) and its variance factor,
// from the rates seen when the link was found overused. Rates in and out are
// bit/s; a rate argument is cut to whole kbit/s (>> 10) first.
#pragma once

#include <cstdint>

namespace nov {

class LinkCapacityEstimator {
 public:
  // 3145728 without an estimate.
  uint32_t UpperBound() const;
  // 0 without an estimate, or when the deviation reaches below zero.
  uint32_t LowerBound() const;
  double deviation_estimate_kbps() const;
  void Reset() { estimate_kbps = 0; }
  void OnOveruseDetected(uint32_t acked_bps) { Update(acked_bps, 0.05); }
  void OnProbeRate(uint32_t probe_bps) { Update(probe_bps, 0.5); }
  void Update(uint32_t rate_bps, double alpha);
  bool has_estimate() const { return estimate_kbps != 0; }
  int64_t estimate() const;

  double estimate_kbps = 0;
  double deviation_kbps = 0.4;
};

}  // namespace nov
