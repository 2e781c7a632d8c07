/*
 * Compares each receiver report with the stored baseline, derives loss and delivered rate, and
 * moves the estimate within its bounds. An accepted report becomes the next baseline; a rejected
 * one leaves it alone, so the next interval covers both.
 */
#include "stp/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

namespace marl::cast_transfer::stp {
namespace {
constexpr double kMinBps = 100000;
}

// Non-positive arguments select the defaults. m_estimate reads the other two members, so it must
// stay declared after them.
BandwidthEstimator::BandwidthEstimator(int32_t startBps, int32_t maxBps)
    : m_start(startBps > 0 ? startBps : 2000000),
      m_max(maxBps > 0 ? maxBps : 200000000),
      m_estimate(std::clamp(m_start, kMinBps, m_max)) {}

bool BandwidthEstimator::OnReport(const ReportBlock& block, uint64_t sentOctets, int64_t nowMs, Update* update) {
  if (!m_haveBaseline) {
    m_haveBaseline = true;
    m_lastHighest = block.highestSequence;
    m_lastLost = block.cumulativeLost;
    m_lastOctets = sentOctets;
    m_lastMs = nowMs;
    return false;
  }
  // The unsigned difference survives wrap-around: from 0xFFFFFFFE to 3 gives 5. An older report
  // gives a negative number and is rejected below.
  int64_t expected = static_cast<int32_t>(block.highestSequence - m_lastHighest);
  int64_t lost = static_cast<int64_t>(block.cumulativeLost) - m_lastLost;
  int64_t elapsed = nowMs - m_lastMs;
  if (expected <= 0 || elapsed <= 0) return false;
  double loss = std::clamp(static_cast<double>(lost) / static_cast<double>(expected), 0.0, 1.0);
  double delivered = static_cast<double>(sentOctets - m_lastOctets) * 8.0 * 1000.0 / static_cast<double>(elapsed) *
                     (1.0 - loss);
  m_lastHighest = block.highestSequence;
  m_lastLost = block.cumulativeLost;
  m_lastOctets = sentOctets;
  m_lastMs = nowMs;

  if (loss > 0.10) {
    // At 20 % loss, 2000000 becomes 1800000.
    m_estimate *= 1.0 - loss / 2.0;
  } else if (loss < 0.02) {
    double cap = std::max(m_start, 1.5 * delivered);
    if (m_estimate < cap) m_estimate = std::min(m_estimate * 1.08, cap);
  }
  m_estimate = std::clamp(m_estimate, kMinBps, m_max);
  update->bps = static_cast<int32_t>(m_estimate);
  update->lossPercent = static_cast<int32_t>(std::lround(loss * 100.0));
  return true;
}

}  // namespace marl::cast_transfer::stp
