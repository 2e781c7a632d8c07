#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "rtp/rtcp.h"

namespace marl::cast_transfer::stp {

// Send-rate estimate from receiver reports, driven by queueing delay and by
// loss that comes with the rate. Between two reports of the same receiver:
// loss p = lost / expected packets, sent rate S = bits sent in the interval /
// interval, delivered rate D = S * (1 - p) (as a measure of the path, at
// most S times the share of the interval's packets the report accounts
// for as arrived); the queueing delay q is the
// report's round-trip time minus the smallest one seen. Loss differences
// count when they exceed the noise of the interval's packet count (2.5
// standard deviations, at least 2 points).
//   The path's random loss (the baseline) is learnt only from evidence: the
//     sent rate rose by more than 5 %, the delivered rate rose with it (by
//     at least half the step: at a bottleneck it stays flat) above the
//     highest of the latest reports (a queue that overflows, as at a start
//     above the path, delivers no more than that whatever is sent), the
//     loss did not rise, and a full path would have shown the step as loss
//     beyond the noise; or the estimate was cut and the sender kept its
//     rate; or two reports after a cut the sent rate is more than 5 % below
//     the cut's, the delivered rate fell by at least 0.6 as much, and at
//     least half of the cut's loss, and more than 2 points, is still there
//     (a queue that overflowed has drained by then). The delivered rate in
//     these rules is what arrived of what was sent (not S (1 - p), which
//     counts packets still queued). A report below the baseline moves it a
//     quarter of the way down (one lucky interval does not make the path
//     clean), and so does one without a loss where the baseline expects
//     three or more.
//     Loss that moves with
//     the rate (up with it, or down with it) is congestion: the baseline is
//     forgotten (once two reports in a row show it). A shallow tail-drop buffer shows no delay, so the delay
//     alone never makes loss random.
//   Overuse makes the delivered rate the ceiling (the rate at which the
//     path failed: on a new episode the mean of D and the report before's,
//     if lower, since a burst near an interval's end shows as delivered
//     before its loss is reported; later in the episode only a report that
//     offered at least the ceiling moves it, halfway to its D). A probe
//     that fails within 8 % of the ceiling before doubles the hold (up to 8
//     times); a failure at another level starts the hold afresh. A start
//     above the path that measured its rate sets the ceiling there too,
//     with no hold before the probes (a measure that lost nothing held
//     under by the measure's error besides).
//   q above kDelayLimitMs and not falling: overuse by delay. The estimate
//     drops to 0.9 times the rate that arrived, divided by what the sender
//     sent over the estimate (1 to 1.1: the cut is of the wire's rate), when
//     p is over 2 % (the queue overflows: that is the path's rate), else to
//     the larger of that and 0.85 estimate; it is never raised by this. A
//     later report of the same episode without that loss, sent below the
//     ceiling and with the queue grown by less than a quarter of the limit,
//     keeps the estimate (what it delivered is what the sender sent).
//   p above the baseline: overuse by loss, once p exceeds the baseline by
//     twice the noise, or by the noise on a second report in a row, or by
//     the noise while no baseline is learnt. The estimate is cut to 0.9
//     times the rate that arrived on every such report; but on the first report after a cut that lowered
//     the rate while half of the loss stayed, it holds: the next report
//     tells whether the loss is the path's.
//   otherwise, with no queueing: the estimate grows by 8 % per report up to
//     0.92 of the ceiling (room for key frames; 0.97 for a backlogged
//     sender, SetBacklogged) and 0.97 of the estimate
//     at which the episode began, holds there for 20 reports
//     (or the backed-off hold), then probes by kProbeStep per report until
//     the next overuse; never beyond max(start, 1.5 S). A cut that the baseline later explains (the loss did
//     not follow the rate, and the cut's loss is within the baseline's
//     noise) is undone.
// Raising needs evidence: a report whose loss is above the baseline (as it
// stood before the report) raises the estimate (by any rule) to at most
// 1.1 D, and one that shows less than
// half of the media packets sent in its interval as arrived or lost (the
// stream is stuck in a queue) raises it not at all.
// A report that lost two fifths of its packets or more and delivered less
// than 3/4 of the best of the latest reports shows a path cut for a while,
// not its rate, whatever its queue (what the sender sends once the path is
// back queues behind the cut): it moves no rule and leaves the ceiling and
// its hold, the estimate cut to 0.9 D as for loss (not twice in a row: a
// path that stays so is judged by the rules above); until a report shows
// no queue (at most half the delay limit), CutQueue() tells the sender that
// the queue may still hold what it sent into the cut.
// A report in which less than 3/4 of the estimate was sent moves no loss rule.
// Random loss therefore keeps the estimate; a bottleneck holds it just under
// its rate. Bounded by [100 kbit/s, max]. Not thread-safe.
class BandwidthEstimator {
 public:
  struct Update {
    int32_t bps = 0;
    int32_t lossPercent = 0;
  };

  static constexpr int64_t kDelayLimitMs = 40;
  // The estimate of a path nothing is known of (no start rate given).
  static constexpr int32_t kDefaultStartBps = 2000000;
  // Growth of the estimate per report while probing above the hold.
  static constexpr double kProbeStep = 1.02;

  BandwidthEstimator(int32_t startBps, int32_t maxBps);

  // `sentOctets` is the total sent so far (payload and headers, repairs
  // included), `sentPackets` the media packets sent so far (repairs not
  // included), `nowMs` a monotonic clock, `rttMs` the round trip the report
  // gave (none when it echoed no sender report). True with *update when the
  // report gave a new estimate (the first report of a receiver only sets the
  // baseline).
  bool OnReport(const rtp::ReportBlock& block, uint64_t sentOctets, uint64_t sentPackets, int64_t nowMs,
                std::optional<int64_t> rttMs, Update* update);

  int32_t Estimate() const { return static_cast<int32_t>(m_estimate); }
  // The latest report showed loss over 2 %.
  bool Lossy() const { return m_lossy; }
  // The latest report's round trip beyond the least seen: the path's queue.
  int64_t QueueMs() const { return m_lastQueueMs; }
  // From a report taken as a cut of the path until one shows no queue: the
  // queue may hold what was sent into it while the path was cut.
  bool CutQueue() const { return m_cutQueue; }
  // The highest delivered rate of the latest reports; 0 before the first.
  double DeliveredBps() const;
  // The delivered rate at which the path last showed overuse (delay or
  // loss above its own); 0: none, or explained as the path's loss since.
  double PathBps() const { return m_ceiling; }
  // The path's own loss as learnt; 0: none.
  double RandomLoss() const { return m_haveRandomLoss ? m_randomLoss : 0.0; }
  // The sender keeps a backlog above the estimate and sends its key frames
  // at the estimate too: the hold under the ceiling needs no room for them.
  void SetBacklogged(bool backlogged) { m_backlogged = backlogged; }
  // The start found the path slower than the estimate: it holds no more
  // than `bps` (at least the least estimate).
  void LimitEstimate(double bps);
  // The start measured the path's rate `bps` while its backlog kept the
  // path busy: the estimate grows to under it as under a rate at which the
  // path failed, and beyond it only in probe steps (no hold: a few tens of
  // ms measure it less surely than overuse). A `lossless` measure (nothing
  // lost in its span: a deep bucket, not yet an overflow) may read above the
  // path: the estimate is held under it by the measure's error besides.
  void StartMeasured(double bps, bool lossless = false);
  // The encoder did not follow the start's rate down, before any report was
  // judged: the estimate rises back towards `bps`, no higher than the hold
  // under the start's measure, which stays the path's rate.
  void RestoreEstimate(double bps);
  // The stream's first packet is about to leave: the first report's
  // interval starts here (`highest` the number before it).
  void Begin(uint32_t highest, uint64_t sentOctets, int64_t nowMs);

 private:
  // Takes `loss` (measured within `noise`) into the baseline.
  void Learn(double loss, double noise);
  // Overuse at `estimate`, `sent` and `delivered`; `again` when the report
  // before showed it too.
  void Failed(double estimate, double sent, double delivered, bool again);

  double m_start;
  double m_max;
  double m_estimate;
  bool m_haveBaseline = false;
  uint32_t m_lastHighest = 0;
  int32_t m_lastLost = 0;
  uint64_t m_lastOctets = 0;
  uint64_t m_lastPackets = 0;
  int64_t m_lastMs = 0;
  std::optional<int64_t> m_minRtt;
  int64_t m_lastQueueMs = 0;
  bool m_lossy = false;
  int m_followReports = 0;   // reports in a row whose loss followed the rate
  bool m_overLast = false;   // the latest report's loss was over the baseline's noise
  bool m_haveLast = false;   // m_lastSent and m_lastLoss hold a report
  double m_lastSent = 0;
  double m_lastLoss = 0;
  double m_randomLoss = 0;   // the path's own loss, learnt from evidence
  bool m_haveRandomLoss = false;
  double m_beforeCut = 0;    // estimate before an unexplained loss cut; 0: none
  double m_sentAtCut = 0;
  double m_deliveredAtCut = 0;
  double m_lossAtCut = 0;
  double m_noiseAtCut = 0;
  int m_reportsSinceCut = 0;
  double m_ceiling = 0;      // delivered rate when delay or loss last rose; 0: none
  int m_holdReports = 0;     // reports spent just under the ceiling
  int m_holdLimit = 20;      // of them before probing
  int m_backoffs = 0;        // probes in a row that failed at the same level
  bool m_probing = false;    // raised above the hold since the latest overuse
  double m_failedAt = 0;     // the estimate when the latest episode of overuse began
  bool m_overuseLast = false;
  bool m_outageLast = false;    // the latest report was taken as a cut of the path
  bool m_cutQueue = false;      // see CutQueue()
  bool m_startCeiling = false;  // m_ceiling is a start's measure, not a rate the path failed at
  bool m_backlogged = false;
  std::array<double, 4> m_delivered{};  // of the latest reports
  size_t m_deliveredNext = 0;
};

}  // namespace marl::cast_transfer::stp
