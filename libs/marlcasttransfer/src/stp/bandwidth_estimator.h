#pragma once

#include <cstdint>

#include "stp/rtcp.h"

namespace marl::cast_transfer::stp {

// Loss-based send-rate estimate from receiver reports. Between two reports
// of the same receiver: loss p = lost / expected packets, delivered rate R =
// bits sent in the interval * (1 - p) / interval. Then
//   p > 10 %:  estimate *= 1 - p/2
//   p < 2 %:   estimate grows by 8 % per report, up to max(start, 1.5 R)
//   otherwise: unchanged
// bounded by [100 kbit/s, max]. Not thread-safe.
class BandwidthEstimator {
 public:
  struct Update {
    int32_t bps = 0;
    int32_t lossPercent = 0;
  };

  BandwidthEstimator(int32_t startBps, int32_t maxBps);

  // `sentOctets` is the total sent so far (payload and headers), `nowMs` a
  // monotonic clock. True with *update when the report gave a new estimate
  // (the first report of a receiver only sets the baseline).
  bool OnReport(const ReportBlock& block, uint64_t sentOctets, int64_t nowMs, Update* update);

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
};

}  // namespace marl::cast_transfer::stp
