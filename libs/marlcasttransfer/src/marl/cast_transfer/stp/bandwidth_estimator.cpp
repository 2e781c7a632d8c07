#include "marl/cast_transfer/stp/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

namespace marl::cast_transfer::stp {
namespace {
constexpr double kMinBps = 100000;
// Held at this share of the rate at which the path last failed: room for
// key frames, which the encoder makes several times a delta frame.
constexpr double kHoldShare = 0.92;
// A start's measure of a few tens of ms reads up to this much above the
// path (a packet and the jitter of its span): the estimate is held that much
// lower under it, and nears the path only in probe steps.
constexpr double kStartMeasureError = 1.15;
constexpr int kHoldReports = 20;
// A failure within this factor of the one before is at the same level: the
// hold before the next probe doubles, up to kMaxBackoffs times.
constexpr double kSameLevel = 1.08;
constexpr int kMaxBackoffs = 3;
// The hold stays below the estimate at which the path failed, too.
constexpr double kBelowFailure = 0.97;
constexpr double kGrowthStep = 1.08;
constexpr double kMinLossStep = 0.02;
constexpr double kNoiseDeviations = 2.5;
constexpr double kRateStep = 1.05;    // a rate change that tells loss apart
constexpr double kAppLimitedShare = 0.75;
constexpr double kFollowShare = 0.8;  // estimate below this share of S: the sender does not follow it
constexpr double kLossCut = 0.9;      // of D, on overuse by loss
constexpr double kUsedShare = 0.9;    // of the estimate sent: the sender uses it
constexpr double kRaiseLimit = 1.1;   // of D, under loss
constexpr double kFallShare = 0.6;    // of the sent rate's fall that the delivered rate follows: not a full path
constexpr double kCleanSpanLosses = 3;  // losses the baseline expects of a span that shows none: it is below it
constexpr double kKeptLossShare = 0.5;  // of the loss at a cut, still there at the lowered rate: the path's
constexpr double kOutageLoss = 0.4;     // of an interval lost, at least, and
constexpr double kOutageShare = 0.75;   // of the latest reports' best delivered, at most: the path was cut
}  // namespace

void BandwidthEstimator::Failed(double estimate, double sent, double delivered, bool again) {
  // A new episode of overuse at about the level of the last one: the path
  // has not grown, so the next probe waits longer.
  if (!again) {
    const bool same = m_ceiling > 0 && delivered < kSameLevel * m_ceiling && delivered * kSameLevel > m_ceiling;
    if (!same) {
      m_backoffs = 0;
    } else if (m_probing) {
      m_backoffs = std::min(m_backoffs + 1, kMaxBackoffs);
    }
  }
  m_probing = false;
  m_startCeiling = false;
  // A report interval does not end with the path's: a burst near its end
  // shows as delivered before its loss is reported, so one interval alone
  // may show more than the path's rate. Within an episode only a report
  // that offered the path at least its rate measures it (one sent below it
  // shows what the sender sent).
  const double previous = m_delivered[(m_deliveredNext + m_delivered.size() - 1) % m_delivered.size()];
  if (!again || m_ceiling <= 0) {
    m_ceiling = previous > 0 ? std::min(delivered, (delivered + previous) / 2.0) : delivered;
    m_failedAt = estimate;
  } else if (sent >= m_ceiling) {
    m_ceiling = (m_ceiling + delivered) / 2.0;
  }
  m_holdReports = 0;
  m_holdLimit = kHoldReports << m_backoffs;
}

void BandwidthEstimator::Learn(double loss, double noise) {
  m_randomLoss = m_haveRandomLoss ? m_randomLoss + (loss - m_randomLoss) / 4.0 : loss;
  m_haveRandomLoss = true;
  // A cut the path's own loss explains (within the noise of both
  // intervals) is undone; one made at more loss than that was congestion,
  // and its ceiling holds.
  if (m_beforeCut > 0 && m_lossAtCut <= m_randomLoss + std::hypot(m_noiseAtCut, noise)) {
    m_estimate = std::max(m_estimate, m_beforeCut);
    m_ceiling = 0;
    m_beforeCut = 0;
  }
}

BandwidthEstimator::BandwidthEstimator(int32_t startBps, int32_t maxBps)
    : m_start(startBps > 0 ? startBps : kDefaultStartBps),
      m_max(maxBps > 0 ? maxBps : 200000000),
      m_estimate(std::clamp(m_start, kMinBps, m_max)) {}

double BandwidthEstimator::DeliveredBps() const {
  return *std::max_element(m_delivered.begin(), m_delivered.end());
}

void BandwidthEstimator::LimitEstimate(double bps) {
  m_estimate = std::clamp(std::min(m_estimate, bps), static_cast<double>(kMinBps), m_max);
}

void BandwidthEstimator::StartMeasured(double bps, bool lossless) {
  if (bps <= 0) return;
  m_ceiling = bps;
  m_startCeiling = lossless;
  if (lossless) LimitEstimate(kHoldShare / kStartMeasureError * bps);
  m_failedAt = std::max(m_start, bps);
  // No hold: the estimate probes on from just under the measured rate.
  m_holdReports = 0;
  m_holdLimit = 0;
  m_backoffs = 0;
  m_probing = false;
}

void BandwidthEstimator::RestoreEstimate(double bps) {
  // The measure stays the rate the path carries: the estimate returns to
  // the hold under it, not to the start's (an encoder that keeps above the
  // path then overflowed the queue at the start's rate for seconds).
  const double limit = m_ceiling > 0 ? std::min(bps, kHoldShare * m_ceiling) : bps;
  m_estimate = std::clamp(limit, m_estimate, m_max);
  if (m_ceiling <= 0) m_failedAt = 0;
  m_startCeiling = false;
}

void BandwidthEstimator::Begin(uint32_t highest, uint64_t sentOctets, int64_t nowMs) {
  m_haveBaseline = true;
  m_lastHighest = highest;
  m_lastLost = 0;
  m_lastOctets = sentOctets;
  m_lastPackets = 0;
  m_lastMs = nowMs;
}

bool BandwidthEstimator::OnReport(const rtp::ReportBlock& block, uint64_t sentOctets, uint64_t sentPackets,
                                  int64_t nowMs, std::optional<int64_t> rttMs, Update* update) {
  if (!m_haveBaseline) {
    m_haveBaseline = true;
    m_lastHighest = block.highestSequence;
    m_lastLost = block.cumulativeLost;
    m_lastOctets = sentOctets;
    m_lastPackets = sentPackets;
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
  // What the report shows as arrived of what was sent meanwhile: packets
  // still queued at its end (a burst) are not delivered yet.
  const uint64_t sentDelta = sentPackets - m_lastPackets;
  const double arrived =
      sentDelta > 0 ? std::clamp(static_cast<double>(expected - lost) / static_cast<double>(sentDelta), 0.0, 1.0) : 1.0;
  const double pathDelivered = std::min(delivered, sent * arrived);
  // What the report accounts for of what was sent meanwhile; far less: the
  // stream is stuck in a queue, and its loss is not known yet.
  const bool stuck = static_cast<uint64_t>(2 * expected) < sentDelta;
  const double before = m_estimate;
  const double baselineBefore = m_haveRandomLoss ? m_randomLoss : 0.0;
  m_lastHighest = block.highestSequence;
  m_lastLost = block.cumulativeLost;
  m_lastOctets = sentOctets;
  m_lastPackets = sentPackets;
  m_lastMs = nowMs;

  int64_t queueMs = 0;
  if (rttMs) {
    m_minRtt = m_minRtt ? std::min(*m_minRtt, *rttMs) : *rttMs;
    queueMs = *rttMs - *m_minRtt;
  }
  const int64_t lastQueueMs = m_lastQueueMs;
  const bool delayRising = queueMs > kDelayLimitMs && queueMs >= m_lastQueueMs;
  const bool queueing = queueMs > kDelayLimitMs / 2;
  m_lastQueueMs = queueMs;

  // What a loss difference must exceed to be more than the interval's noise.
  const double spread = std::max({loss, m_haveLast ? m_lastLoss : 0.0, 0.01});
  const double noise =
      std::max(kMinLossStep, kNoiseDeviations * std::sqrt(spread * (1.0 - spread) / static_cast<double>(expected)));
  // A sender far below the estimate (idle, or ending) shows nothing of it.
  const bool appLimited = sent < kAppLimitedShare * m_estimate;
  // Two fifths of the interval lost or more (half a second cut of the two
  // report intervals it spans loses about half of them, less when the
  // sender sends faster once the path is back), and far less delivered
  // than the path's recent best: the path was cut for a while. A congested path
  // keeps delivering its rate, and loses that much only while the sender
  // sends twice what it takes. Its queue tells nothing here: what the
  // sender sends once the path is back (its backlog, the key frame asked
  // for) queues behind the cut, and a probe may have filled it before.
  // What it delivered is no rate of the path; the report is taken as one
  // once, not twice in a row (a path that stays so slow is judged by the
  // rules below on the next).
  const bool outage = !m_outageLast && loss >= kOutageLoss && pathDelivered < kOutageShare * DeliveredBps();
  m_outageLast = outage;
  m_cutQueue = outage || (m_cutQueue && queueing);
  if (outage) {
    // The sender's backlog and its repairs wait behind the cut: the
    // estimate drops as for loss, but the path's rate (the ceiling, its
    // hold) stays what it was, and the estimate grows back to it.
    m_estimate = std::clamp(std::min(m_estimate, kLossCut * pathDelivered), kMinBps, m_max);
    update->bps = static_cast<int32_t>(m_estimate);
    update->lossPercent = static_cast<int32_t>(std::lround(loss * 100.0));
    return true;
  }
  // A full path delivers no more than it did at its best lately, however
  // the rate rose (a queue that overflowed at the start, or behind a burst):
  // only a delivered rate above that tells the path's own loss apart.
  const bool newPeak = pathDelivered > DeliveredBps();
  if (m_beforeCut > 0) ++m_reportsSinceCut;
  if (m_haveLast && !appLimited) {
    const bool rateUp = sent > kRateStep * m_lastSent;
    const bool rateDown = sent * kRateStep < m_lastSent;
    const bool lossUp = loss > m_lastLoss + noise;
    const bool lossDown = loss < m_lastLoss - noise;
    const bool follows = (rateUp && lossUp) || (rateDown && lossDown);
    // Delivered rate up by at least half the sent rate's step.
    const double lastDelivered = m_lastSent * (1.0 - m_lastLoss);
    const bool deliveredUp = delivered > lastDelivered * (1.0 + 0.5 * (sent / m_lastSent - 1.0));
    // The loss a full path at lastDelivered would have shown at this rate.
    const bool stepShows = lastDelivered / m_lastSent - lastDelivered / sent > noise;
    m_followReports = follows ? m_followReports + 1 : 0;
    if (follows && (m_followReports >= 2 || !m_haveRandomLoss)) {
      // The loss follows the rate: congestion, whatever the delay shows. A
      // learnt baseline goes only when two reports in a row show it (one
      // is within what random loss does now and then).
      m_randomLoss = 0;
      m_haveRandomLoss = false;
      m_beforeCut = 0;
    } else if (follows) {
      // One such report proves nothing either way.
    } else if (!queueing && newPeak && rateUp && !lossUp && deliveredUp && stepShows) {
      // Right after a cut the rate falls before the queue drains: only a
      // rate that rose tells the path's loss apart, and only if the
      // delivered rate rose with it (at a bottleneck it stays flat) and the
      // step would have shown as loss had the path been full.
      Learn(std::min(loss, m_lastLoss), noise);
    } else if (!queueing && m_beforeCut > 0 && m_reportsSinceCut >= 2 && sent * kRateStep < m_sentAtCut &&
               loss > std::max(kMinLossStep, std::min(m_lossAtCut - noise, kKeptLossShare * m_lossAtCut)) &&
               pathDelivered <= m_deliveredAtCut * (1.0 - kFallShare * (1.0 - sent / m_sentAtCut))) {
      // The cut lowered the rate, the delivered rate fell with it (at a
      // bottleneck it stays) and the loss (most of it) stayed: a queue that
      // overflowed would have drained by now.
      Learn(loss, noise);
    } else if (!queueing && m_beforeCut > 0 && m_reportsSinceCut >= 2 && !rateUp && !rateDown &&
               std::abs(sent - m_sentAtCut) < (kRateStep - 1.0) * m_sentAtCut && m_estimate < kFollowShare * sent) {
      // The sender kept its rate well above the cut estimate (a following
      // one is held near it by the pacer): the loss is not the estimate's.
      Learn(loss, noise);
    }
  }
  // A span without a loss where the baseline expects a few (three: one in
  // twenty such spans of a path that has the loss) is below it too.
  const bool clean = lost <= 0 && m_randomLoss * static_cast<double>(expected) >= kCleanSpanLosses;
  if (m_haveRandomLoss && (loss < m_randomLoss - noise || clean)) m_randomLoss += (loss - m_randomLoss) / 4.0;
  m_lossy = loss > kMinLossStep;
  m_haveLast = true;
  m_lastSent = sent;
  m_lastLoss = loss;

  // Loss over the baseline by more than the noise: once it is twice the
  // noise, or on a second report in a row (a single interval beyond the
  // noise is what random loss gives now and then).
  const bool over = !appLimited && loss > m_randomLoss + noise;
  const bool overuse = over && (m_overLast || !m_haveRandomLoss || loss > m_randomLoss + 2.0 * noise);
  m_overLast = over;
  const bool overuseLast = m_overuseLast;
  m_overuseLast = delayRising || overuse;
  if (delayRising) {
    Failed(before, sent, pathDelivered, overuseLast);
    // With the queue overflowing, D is the bottleneck's rate; without loss
    // it may be short of it (a quiet interval), so the cut is bounded.
    // The sender puts more than the estimate on the wire (headers, repairs,
    // a key frame's burst): the cut is of what it sent (up to 1.1 times the
    // estimate, beyond that a burst), so that the queue drains.
    const double onWire = std::clamp(sent / m_estimate, 1.0, 1.1);
    const double path = 0.9 * pathDelivered / onWire;
    // Later in the episode a report that lost nothing, offered less than
    // the ceiling and found the queue about as before shows the sender's
    // own rate, not the path's: the queue is still the one the first cut
    // answered, and cutting to what was sent would sink the estimate far
    // below the path. A queue that keeps growing is cut as before.
    const bool ownRate = overuseLast && loss <= 0.02 && m_ceiling > 0 && sent < m_ceiling &&
                         queueMs < lastQueueMs + kDelayLimitMs / 4;
    const double target = ownRate ? m_estimate : loss > 0.02 ? path : std::max(path, 0.85 * m_estimate);
    m_estimate = std::min(m_estimate, target);
  } else if (overuse && m_beforeCut > 0 && m_reportsSinceCut == 1 && sent * kRateStep < m_sentAtCut &&
             loss >= kKeptLossShare * m_lossAtCut) {
    // The cut lowered the rate and most of the loss stayed: the next report
    // tells whether it is the path's before the estimate sinks further.
  } else if (overuse) {
    // Cut to just under D, again on every report the loss stays above the
    // baseline (headers and repairs ride on the estimate, so holding at D
    // would keep the queue full).
    if (m_beforeCut <= 0) {
      m_beforeCut = m_estimate;
      m_sentAtCut = sent;
      m_deliveredAtCut = pathDelivered;
      m_lossAtCut = loss;
      m_noiseAtCut = noise;
      m_reportsSinceCut = 0;
    }
    m_estimate = std::min(m_estimate, kLossCut * pathDelivered);
    Failed(before, sent, pathDelivered, overuseLast);
  } else if (!queueing) {
    const double cap = std::max(m_start, 1.5 * sent);
    const double share = (m_backlogged ? kBelowFailure : kHoldShare) / (m_startCeiling ? kStartMeasureError : 1.0);
    const double hold = std::min(share * m_ceiling, kBelowFailure * m_failedAt);
    double next = m_estimate;
    if (m_ceiling <= 0) {
      next = m_estimate * kGrowthStep;
    } else if (m_estimate < hold) {
      next = std::min(m_estimate * kGrowthStep, hold);
    } else if (++m_holdReports > m_holdLimit && sent >= kUsedShare * m_estimate) {
      // Under the rate at which the delay or the loss began; after a while
      // there, probe in small steps whether the path has grown (only while
      // the sender uses the estimate: an idle one shows nothing).
      next = m_estimate * kProbeStep;
      m_probing = true;
    }
    if (m_estimate < cap) m_estimate = std::min(next, cap);
  }
  if (m_estimate > before) {
    // The path delivered D: more than a little above it is no evidence.
    if (stuck) {
      m_estimate = before;
    } else if (loss > baselineBefore + std::max(kMinLossStep, noise)) {
      m_estimate = std::max(before, std::min(m_estimate, kRaiseLimit * delivered));
    }
  }
  m_estimate = std::clamp(m_estimate, kMinBps, m_max);
  if (!stuck) {
    m_delivered[m_deliveredNext] = pathDelivered;
    m_deliveredNext = (m_deliveredNext + 1) % m_delivered.size();
  }
  update->bps = static_cast<int32_t>(m_estimate);
  update->lossPercent = static_cast<int32_t>(std::lround(loss * 100.0));
  return true;
}

}  // namespace marl::cast_transfer::stp
