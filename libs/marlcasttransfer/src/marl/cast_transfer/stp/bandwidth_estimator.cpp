#include "marl/cast_transfer/stp/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

namespace marl::cast_transfer::stp {
namespace {
constexpr double kMinBps = 100000;
constexpr double kExcessLoss = 0.05;
constexpr double kHoldShare = 0.98;
constexpr int kHoldReports = 20;
}  // namespace

BandwidthEstimator::BandwidthEstimator(int32_t startBps, int32_t maxBps)
    : m_start(startBps > 0 ? startBps : 2000000),
      m_max(maxBps > 0 ? maxBps : 200000000),
      m_estimate(std::clamp(m_start, kMinBps, m_max)) {}

bool BandwidthEstimator::OnReport(const rtp::ReportBlock& block, uint64_t sentOctets, int64_t nowMs,
                                  std::optional<int64_t> rttMs, Update* update) {
  if (!m_haveBaseline) {
    m_haveBaseline = true;
    m_lastHighest = block.highestSequence;
    m_lastLost = block.cumulativeLost;
    m_lastOctets = sentOctets;
    m_lastMs = nowMs;
    return false;
  }
  int64_t expected = static_cast<int32_t>(block.highestSequence - m_lastHighest);
  int64_t lost = static_cast<int64_t>(block.cumulativeLost) - m_lastLost;
  int64_t elapsed = nowMs - m_lastMs;
  if (expected <= 0 || elapsed <= 0) return false;
  double loss = std::clamp(static_cast<double>(lost) / static_cast<double>(expected), 0.0, 1.0);
  double sent = static_cast<double>(sentOctets - m_lastOctets) * 8.0 * 1000.0 / static_cast<double>(elapsed);
  double delivered = sent * (1.0 - loss);
  m_lastHighest = block.highestSequence;
  m_lastLost = block.cumulativeLost;
  m_lastOctets = sentOctets;
  m_lastMs = nowMs;

  int64_t queueMs = 0;
  if (rttMs) {
    m_minRtt = m_minRtt ? std::min(*m_minRtt, *rttMs) : *rttMs;
    queueMs = *rttMs - *m_minRtt;
  }
  const bool delayRising = queueMs > kDelayLimitMs && queueMs >= m_lastQueueMs;
  const bool queueing = queueMs > kDelayLimitMs / 2;
  m_lastQueueMs = queueMs;
  // Loss that comes without queueing belongs to the path, not to the rate.
  if (!queueing) {
    m_randomLoss = m_haveRandomLoss ? m_randomLoss + (loss - m_randomLoss) / 8.0 : loss;
    m_haveRandomLoss = true;
  }
  const double excess = loss - m_randomLoss;

  if (delayRising) {
    m_ceiling = delivered;
    m_holdReports = 0;
    // With the queue overflowing, D is the bottleneck's rate; without loss
    // it may be short of it (a quiet interval), so the cut is bounded.
    const double target = loss > 0.02 ? 0.9 * delivered : std::max(0.9 * delivered, 0.85 * m_estimate);
    m_estimate = std::min(m_estimate, target);
  } else if (excess > kExcessLoss) {
    m_estimate = std::min(m_estimate, std::max(m_estimate * (1.0 - excess / 2.0), delivered));
  } else if (!queueing && excess < kExcessLoss / 2) {
    const double cap = std::max(m_start, 1.5 * sent);
    double next = m_estimate;
    if (m_ceiling <= 0 || m_estimate < 0.95 * m_ceiling) {
      next = m_estimate * 1.08;
      if (m_ceiling > 0) next = std::min(next, kHoldShare * m_ceiling);
    } else if (m_estimate < kHoldShare * m_ceiling || ++m_holdReports > kHoldReports) {
      // Just under the rate at which the delay began; after a while there,
      // probe slowly whether the path has grown.
      next = m_estimate * 1.02;
      if (m_holdReports <= kHoldReports) next = std::min(next, kHoldShare * m_ceiling);
    }
    if (m_ceiling > 0 && next > 1.2 * m_ceiling) m_ceiling = 0;  // it has
    if (m_estimate < cap) m_estimate = std::min(next, cap);
  }
  m_estimate = std::clamp(m_estimate, kMinBps, m_max);
  update->bps = static_cast<int32_t>(m_estimate);
  update->lossPercent = static_cast<int32_t>(std::lround(loss * 100.0));
  return true;
}

}  // namespace marl::cast_transfer::stp
