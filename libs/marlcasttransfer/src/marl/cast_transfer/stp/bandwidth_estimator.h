#pragma once

#include <cstdint>
#include <optional>

#include "rtp/rtcp.h"

namespace marl::cast_transfer::stp {

// Send-rate estimate from receiver reports, driven by queueing delay and by
// loss that comes with congestion. Between two reports of the same receiver:
// loss p = lost / expected packets, sent rate S = bits sent in the interval /
// interval, delivered rate D = S * (1 - p); the queueing delay q is the
// report's round-trip time minus the smallest one seen.
//   q above kDelayLimitMs and not falling: overuse by delay. D becomes the
//     ceiling (the rate at which the delay began) and the estimate drops to
//     0.9 D when p is over 2 % (the queue overflows: D is the path's rate),
//     else to max(0.9 D, 0.85 estimate); it is never raised by this.
//   p above the loss the path shows without queueing (its random loss, an
//     average over reports with low delay) by more than 5 points: overuse by
//     loss. The estimate is cut by half the excess, never below D (nor
//     raised to it).
//   otherwise, with no queueing and no excess loss: the estimate grows by
//     8 % per report up to 0.98 of the ceiling, holds there for 20 reports,
//     then probes by 2 % per report (the ceiling is forgotten 20 % above
//     it); never beyond max(start, 1.5 S).
// Random loss alone therefore keeps the estimate; a bottleneck holds it just
// under its rate. Bounded by [100 kbit/s, max]. Not thread-safe.
class BandwidthEstimator {
 public:
  struct Update {
    int32_t bps = 0;
    int32_t lossPercent = 0;
  };

  static constexpr int64_t kDelayLimitMs = 40;

  BandwidthEstimator(int32_t startBps, int32_t maxBps);

  // `sentOctets` is the total sent so far (payload and headers), `nowMs` a
  // monotonic clock, `rttMs` the round trip the report gave (none when it
  // echoed no sender report). True with *update when the report gave a new
  // estimate (the first report of a receiver only sets the baseline).
  bool OnReport(const rtp::ReportBlock& block, uint64_t sentOctets, int64_t nowMs, std::optional<int64_t> rttMs,
                Update* update);

  int32_t Estimate() const { return static_cast<int32_t>(m_estimate); }

 private:
  double m_start;
  double m_max;
  double m_estimate;
  bool m_haveBaseline = false;
  uint32_t m_lastHighest = 0;
  int32_t m_lastLost = 0;
  uint64_t m_lastOctets = 0;
  int64_t m_lastMs = 0;
  std::optional<int64_t> m_minRtt;
  int64_t m_lastQueueMs = 0;
  double m_randomLoss = 0;   // loss seen without queueing (average)
  bool m_haveRandomLoss = false;
  double m_ceiling = 0;      // delivered rate when delay last rose; 0: none
  int m_holdReports = 0;     // reports spent just under the ceiling
};

}  // namespace marl::cast_transfer::stp
