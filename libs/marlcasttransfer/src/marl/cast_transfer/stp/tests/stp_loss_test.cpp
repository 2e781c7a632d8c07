// The stream transport under loss, delay, reordering and a bottleneck, on
// simulated time (see stp_sim_link.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "rtp/rtcp.h"
#include "beamora/testing/log_capture.h"
#include "marl/cast_transfer/stp/bandwidth_estimator.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "marl/cast_transfer/stp/tests/stp_sim_link.h"
#include "marl/cast_transfer/stp/tests/stp_stream_model.h"

namespace marl::cast_transfer::stp::testing {
namespace {

constexpr int64_t kSettleMs = 1500;

struct StreamRun {
  StreamOutcome outcome;
  StpSession::Stats sender;
  StpSession::Stats receiver;
  std::map<int64_t, int32_t> senderEstimates;  // every 100 ms from the start: the estimator's own
};

// Runs a stream for `durationMs` of simulated time (then lets it settle).
StreamRun RunStream(const LinkShape& forward, const LinkShape& backward, const StreamOptions& options,
                    int64_t durationMs, int32_t startBps, uint64_t seed,
                    const std::function<void(SimPair&)>& prepare = {}) {
  StpConfig config;
  config.startBps = startBps;
  SimPair pair(config, forward, backward, seed);
  if (prepare) prepare(pair);
  StreamModel model(options, pair.Now(), startBps);
  pair.onSenderEvent = [&](StpEvent e, const StpEventInfo& i) { model.OnEvent(e, i, pair.Now()); };
  pair.onFrame = [&](ReceivedFrame&& f) { model.OnFrame(f, pair.Now()); };
  const int64_t start = pair.Now();
  const int64_t stop = start + durationMs;
  StreamRun run;
  pair.RunUntil(stop, [&](int64_t now) {
    if (auto frame = model.Due(now)) pair.sender->SendFrame(frame->info, frame->data.data(), frame->data.size());
    if ((now - start) % 100 == 0) run.senderEstimates[now - start] = pair.sender->EstimateBps();
  });
  pair.RunUntil(stop + kSettleMs);
  run.sender = pair.sender->GetStats();
  run.receiver = pair.receiver->GetStats();
  run.outcome = model.Summarize(pair.forward.mediaSent, pair.forward.mediaLost, run.sender.retransmissions);
  return run;
}

std::string Describe(const StreamRun& r) {
  const StreamOutcome& o = r.outcome;
  return "sent " + std::to_string(o.sent) + " whole " + std::to_string(o.whole) + " late " +
         std::to_string(o.late) + " missing " + std::to_string(o.missing) + " loss " + std::to_string(o.lossRate) +
         " retransmissions/loss " + std::to_string(o.retransmissionsPerLoss) + " goodput ratio " +
         std::to_string(o.goodputRatio) + " estimate@10s " + std::to_string(o.EstimateAt(10000)) + " @end " +
         std::to_string(o.estimates.empty() ? 0 : o.estimates.rbegin()->second) + " skipped repairs " +
         std::to_string(r.sender.repairsSkipped) + " key delays" +
         std::accumulate(o.keyDelaysMs.begin(), o.keyDelaysMs.end(), std::string(),
                         [](std::string a, int64_t d) { return a + " " + std::to_string(d); });
}

struct LossCase {
  const char* name;
  double loss;
  bool reorder;
  int64_t durationMs;
  double onTime;   // share of frames whole and on time at least
  double goodput;  // goodput ratio at least
};

class StpLossTest : public ::testing::TestWithParam<LossCase> {};

// Random loss on a 20 +- 5 ms path, 2 Mbit/s offered: each lost packet is
// resent about once, frames arrive on time, and the estimate does not fall
// for loss that does not come from the rate. (At 20 % a NACK lost on the
// way back would cost a repair round too often: there each NACK goes
// twice.)
TEST_P(StpLossTest, RepairsEachLossAboutOnceAndKeepsTheEstimate) {
  const LossCase& c = GetParam();
  LinkShape path{.loss = c.loss, .delayMs = 20, .jitterMs = 5, .reorder = c.reorder};
  StreamOptions options{.offeredBps = 2'000'000};
  const StreamRun run = RunStream(path, path, options, c.durationMs, 2'000'000, 17);
  const StreamOutcome& o = run.outcome;
  SCOPED_TRACE(Describe(run));
  EXPECT_LE(o.retransmissionsPerLoss, 1.3);
  if (c.loss > 0) {
    EXPECT_GE(o.retransmissionsPerLoss, 0.9);
  } else {
    EXPECT_EQ(run.sender.retransmissions, 0u) << "packets that overtake each other are not lost";
  }
  EXPECT_GE(static_cast<double>(o.whole - o.late), c.onTime * static_cast<double>(o.sent));
  EXPECT_GE(o.goodputRatio, c.goodput);
  // A frame given up costs every frame up to the next key frame.
  EXPECT_GE(o.DecodableShare(), 0.95);
  for (const auto& [ms, bps] : o.estimates) {
    ASSERT_GE(bps, 0.7 * options.offeredBps) << "at " << ms << " ms";
  }
  EXPECT_EQ(o.unhealed, 0u) << "every drop is healed by a key frame";
}

INSTANTIATE_TEST_SUITE_P(Rates, StpLossTest,
                         ::testing::Values(LossCase{"ReorderingOnly", 0.0, true, 20000, 0.99, 0.95},
                                           LossCase{"OnePercent", 0.01, true, 20000, 0.99, 0.95},
                                           LossCase{"FivePercent", 0.05, true, 20000, 0.98, 0.95},
                                           LossCase{"TenPercentInOrder", 0.10, false, 60000, 0.97, 0.95},
                                           LossCase{"TenPercent", 0.10, true, 60000, 0.97, 0.95},
                                           LossCase{"TwentyPercent", 0.20, true, 20000, 0.97, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BottleneckCase {
  const char* name;
  int32_t startBps;
  double worstShare;  // of frames late or missing
  int64_t queueMs = 100;
  int64_t bucketBytes = 0;
};

constexpr int64_t kBottleneckBps = 3'000'000;

// The stream, following the estimate, through a 3 Mbit/s bottleneck of the
// case's queue (20 +- 5 ms each way).
StreamRun RunThroughBottleneck(const BottleneckCase& c, int64_t durationMs, uint64_t seed) {
  LinkShape forward{.delayMs = 20, .jitterMs = 5, .rateBps = kBottleneckBps, .queueMs = c.queueMs,
                    .bucketBytes = c.bucketBytes};
  LinkShape backward{.delayMs = 20, .jitterMs = 5};
  StreamOptions options{.offeredBps = 20'000'000, .followEstimate = true};
  return RunStream(forward, backward, options, durationMs, c.startBps, seed);
}

class StpBottleneckTest : public ::testing::TestWithParam<BottleneckCase> {};

// A 3 Mbit/s bottleneck, the stream following the estimate: the estimate
// settles just under the bottleneck within 10 s and stays there, and frames
// are seldom late (starting above the bottleneck costs the frames of the
// first second).
TEST_P(StpBottleneckTest, EstimateSettlesUnderTheBottleneck) {
  const BottleneckCase& c = GetParam();
  constexpr int64_t kRate = kBottleneckBps;
  const StreamRun run = RunThroughBottleneck(c, 60000, 5);
  const StreamOutcome& o = run.outcome;
  SCOPED_TRACE(Describe(run));
  for (const auto& [ms, bps] : o.estimates) {
    if (ms < 10000) continue;
    EXPECT_GE(bps, 0.8 * kRate) << "at " << ms << " ms";
    EXPECT_LE(bps, BandwidthEstimator::kProbeStep * kRate) << "at " << ms << " ms";
  }
  EXPECT_LE(static_cast<double>(o.late + o.missing), c.worstShare * static_cast<double>(o.sent));
  EXPECT_GE(o.goodputBps, 0.85 * kRate);
}

// The same starts, key frames only on request: the first picture comes
// within half a second, from a start above the path too (its first key frame
// is four delta frames at the start's rate, far more than the queue takes
// above the path's rate), and from 1 s on no run of frames is lost or late.
class StpBottleneckStartTest : public ::testing::TestWithParam<BottleneckCase> {};

TEST_P(StpBottleneckStartTest, FirstPictureComesWithinHalfASecond) {
  const BottleneckCase& c = GetParam();
  for (uint64_t seed = 5; seed < 15; ++seed) {
    const StreamRun run = RunThroughBottleneck(c, 15000, seed);
    const StreamOutcome& o = run.outcome;
    const auto [lateRun, lateRunMs] = o.LongestLateRun(1000);
    std::printf("figures %s seed %llu: first picture %lld ms, longest run not in time from 1 s %zu at %lld ms, "
                "late or missing %zu of %zu\n",
                c.name, static_cast<unsigned long long>(seed), static_cast<long long>(o.FirstPictureMs()), lateRun,
                static_cast<long long>(lateRunMs), o.late + o.missing, o.sent);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Describe(run));
    EXPECT_GE(o.FirstPictureMs(), 0);
    EXPECT_LE(o.FirstPictureMs(), 500);
    EXPECT_EQ(lateRun, 0u) << "from " << lateRunMs << " ms";
  }
}

// A start above the path measured the path's rate while its backlog kept
// the path busy: the estimate grows to just under that rate and past it only
// in probe steps, so the queue shows its delay before it overflows (before,
// it grew 8 % a report into the queue: up to 1.16 times the path on the
// 94 ms queue, then cut to 0.7 of it by the overflow's loss). On the queues
// of the netns rows, which a few reports' overshoot overflows.
class StpStartAboveTest : public ::testing::TestWithParam<BottleneckCase> {};

TEST_P(StpStartAboveTest, TheEstimateNearsThePathInProbeSteps) {
  const BottleneckCase& c = GetParam();
  for (uint64_t seed = 5; seed < 15; ++seed) {
    const StreamRun run = RunThroughBottleneck(c, 10000, seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Describe(run));
    std::pair<int64_t, int32_t> top{0, 0};
    for (const auto& [ms, bps] : run.senderEstimates) {
      if (ms >= 1000 && bps > top.second) top = {ms, bps};
    }
    EXPECT_LE(top.second, 1.05 * kBottleneckBps) << "at " << top.first << " ms";
    for (auto it = run.senderEstimates.find(top.first); it != run.senderEstimates.end(); ++it) {
      EXPECT_GE(it->second, 0.78 * kBottleneckBps) << "at " << it->first << " ms";
    }
    EXPECT_GE(run.outcome.EstimateAt(9000), 0.85 * kBottleneckBps);
    const auto [lateRun, lateRunMs] = run.outcome.LongestLateRun(1000);
    EXPECT_EQ(lateRun, 0u) << "from " << lateRunMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Queues, StpStartAboveTest,
                         ::testing::Values(BottleneckCase{"FromAbove60ms", 5'000'000, 0, 60, 3750},
                                           BottleneckCase{"FromAbove94ms", 5'000'000, 0, 94, 16384}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Starts, StpBottleneckTest,
                         ::testing::Values(BottleneckCase{"FromBelow", 2'000'000, 0.02},
                                           BottleneckCase{"FromAbove", 5'000'000, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

// The queues: 100 ms, and those of the netns rows (a tbf of 50 ms latency
// with its default bucket, 60 ms in all, and with a 16 KB bucket, 94 ms).
INSTANTIATE_TEST_SUITE_P(Queues, StpBottleneckStartTest,
                         ::testing::Values(BottleneckCase{"FromBelow", 2'000'000, 0},
                                           BottleneckCase{"FromAbove", 5'000'000, 0},
                                           BottleneckCase{"FromBelow60ms", 2'000'000, 0, 60, 3750},
                                           BottleneckCase{"FromAbove60ms", 5'000'000, 0, 60, 3750},
                                           BottleneckCase{"FromBelow94ms", 2'000'000, 0, 94, 16384},
                                           BottleneckCase{"FromAbove94ms", 5'000'000, 0, 94, 16384}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start above the 94 ms queue (16 KB bucket) with a key frame of a real
// first screen's size (191,710 B at 5 Mbit/s): the bucket passes half the
// 32 KB probe at once, so a report may show the path keeping up with what
// was sent by then though the probe's tail is still queued. Judged fast,
// the whole backlog would leave at the drain rate and overflow the queue
// with the key frame. Over many seeds: the key frame is never given up, the
// first picture comes within its time on the path and 300 ms, and the
// encoder is never told more than the path in the first second.
// A key frame of a real first screen's size (1080p, started at 5 Mbit/s):
// 0.51 s on the 3 Mbit/s path.
constexpr size_t kScreenKeyBytes = 191'710;

std::shared_ptr<const std::vector<uint8_t>> ScreenSizedKeyFrame() {
  auto key = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{0, 0, 0, 1, 0x65});
  uint32_t x = 7;
  while (key->size() < kScreenKeyBytes) {
    x = x * 1103515245u + 12345u;
    key->push_back(static_cast<uint8_t>(1 + (x >> 16) % 255));
  }
  return key;
}

const LinkShape kDeepQueue{.delayMs = 20, .jitterMs = 5, .rateBps = kBottleneckBps, .queueMs = 94, .bucketBytes = 16384};
const LinkShape kBackPath{.delayMs = 20, .jitterMs = 5};

TEST(StpStartJudgementTest, ADeepBucketIsNeverTakenForAFastPath) {
  constexpr size_t kKeyBytes = kScreenKeyBytes;
  const LinkShape& forward = kDeepQueue;
  const LinkShape& backward = kBackPath;
  StreamOptions options{.offeredBps = 20'000'000, .followEstimate = true, .keyFrame = ScreenSizedKeyFrame()};
  const int64_t goalMs = static_cast<int64_t>(kKeyBytes * 8000 / kBottleneckBps) + 300 + 25;
  int fast = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    beamora::testing::LogCapture log(4096, "start:");
    // In a third of the runs the first sender report reaches the receiver
    // late by up to 12 ms: its report then judges what was sent by less.
    const int64_t srLateMs = seed % 3 == 0 ? static_cast<int64_t>(seed % 13) : 0;
    const StreamRun run = RunStream(forward, backward, options, 3000, 5'000'000, seed, [&](SimPair& pair) {
      auto first = std::make_shared<bool>(true);
      pair.forward.lateBy = [first, srLateMs](const uint8_t* d, size_t n) -> int64_t {
        if (!LooksLikeRtcp(d, n) || !*first) return 0;
        *first = false;
        return srLateMs;
      };
    });
    const StreamOutcome& o = run.outcome;
    SCOPED_TRACE("seed " + std::to_string(seed) + " sender report late by " + std::to_string(srLateMs) + " ms: " +
                 Describe(run));
    EXPECT_TRUE(log.WaitFor("start: the path", std::chrono::seconds(2))) << "the start was never judged";
    const bool judgedFast = log.Contains("the path kept up");
    fast += judgedFast ? 1 : 0;
    EXPECT_FALSE(judgedFast);
    ASSERT_FALSE(o.frames.empty());
    EXPECT_TRUE(o.frames.front().decodable) << "the first key frame was given up";
    EXPECT_GE(o.FirstPictureMs(), 0);
    EXPECT_LE(o.FirstPictureMs(), goalMs);
    for (const auto& [ms, bps] : o.estimates) {
      if (ms <= 1000) EXPECT_LE(bps, kBottleneckBps) << "the encoder's rate at " << ms << " ms";
    }
  }
  std::printf("figures deep bucket start: judged fast in %d of 60 seeds\n", fast);
}

// A 0.5 s outage both ways on the 94 ms queue, key frames only on request
// and of a real screen's size: the picture is back within the outage, the
// key frame's time on the path and 300 ms, and no key frame is asked for
// again before the one asked for before could have crossed the path (its
// size at the path's rate and a round trip): two of them on the path at
// once overflow its queue, and both are lost.
TEST(StpOutageTest, ThePictureComesBackAndKeyFramesAreNotAskedForTwice) {
  constexpr int64_t kOutageFromMs = 5000;
  constexpr int64_t kOutageMs = 500;
  const int64_t keyOnPathMs = static_cast<int64_t>(kScreenKeyBytes * 8000 / kBottleneckBps);
  StreamOptions options{.offeredBps = 20'000'000, .followEstimate = true, .keyFrame = ScreenSizedKeyFrame()};
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    std::vector<int64_t> requests;  // PLIs that left the receiver, from the start
    const StreamRun run = RunStream(kDeepQueue, kBackPath, options, 12000, 5'000'000, seed, [&](SimPair& pair) {
      const int64_t start = pair.Now();
      auto cut = [&pair, start] {
        const int64_t at = pair.Now() - start;
        return at >= kOutageFromMs && at < kOutageFromMs + kOutageMs;
      };
      pair.forward.dropIf = [cut](const uint8_t*, size_t) { return cut(); };
      pair.backward.dropIf = [&pair, &requests, start, cut](const uint8_t* d, size_t n) {
        auto fb = rtp::ParseRtcp(d, n, 0);
        if (fb && fb->pli) requests.push_back(pair.Now() - start);
        return cut();
      };
    });
    const StreamOutcome& o = run.outcome;
    std::string asked;
    for (int64_t r : requests) asked += " " + std::to_string(r);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": key frames asked for at" + asked + " ms; " + Describe(run));
    const int64_t stillMs = o.LongestStandStillMs(9000, 4000);
    std::printf("figures outage seed %llu: picture stood still %lld ms; key frames asked for at%s ms\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(stillMs), asked.c_str());
    EXPECT_LE(stillMs, kOutageMs + keyOnPathMs + 300);
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_GE(requests[i] - requests[i - 1], keyOnPathMs + 40) << "request at " << requests[i] << " ms";
    }
    // From the first second on, nothing is lost for good but the frames of
    // the outage and those behind them until the key frame.
    size_t lost = 0;
    for (const auto& f : o.frames) {
      lost += f.sentMs >= 1000 && f.sentMs < kOutageFromMs && !f.decodable ? 1 : 0;
    }
    EXPECT_EQ(lost, 0u);
  }
}

// A key frame asked for is asked for again, until one arrives, every 300 ms
// or, when the latest key frame needs longer on the path (its size at the
// rate the path delivered, and a round trip), no sooner than that: a second
// one behind it on a slow path would overflow the path's queue with both.
struct KeyRequestCase {
  const char* name;
  bool screenKeyFrame;  // else four delta frames' worth
  int64_t rateBps;      // bottleneck; 0: none
};

class StpKeyRequestTest : public ::testing::TestWithParam<KeyRequestCase> {};

TEST_P(StpKeyRequestTest, RequestRepeatsUntilAKeyFrameArrives) {
  const KeyRequestCase& c = GetParam();
  SimPair pair({}, {.delayMs = 20, .rateBps = c.rateBps}, {.delayMs = 20}, 3);
  std::vector<int64_t> requests;  // PLIs on their way back
  pair.backward.dropIf = [&](const uint8_t* d, size_t n) {
    auto fb = rtp::ParseRtcp(d, n, 0);
    if (fb && fb->pli) requests.push_back(pair.Now());
    return false;
  };
  StreamOptions options;
  if (c.screenKeyFrame) options.keyFrame = ScreenSizedKeyFrame();
  StreamModel model(options, pair.Now(), 2'000'000);
  auto send = [&](bool key) {
    auto f = model.Due(std::numeric_limits<int64_t>::max());
    f->data[4] = key ? 0x65 : 0x41;
    pair.sender->SendFrame(f->info, f->data.data(), f->data.size());
  };
  send(true);
  pair.RunUntil(pair.Now() + (c.screenKeyFrame ? 1000 : 100));
  // Every packet of the next frame is lost, repairs too: the receiver drops it.
  std::set<uint16_t> doomed;
  bool dooming = true;
  pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
    if (LooksLikeRtcp(d, n)) return false;
    const uint16_t seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
    if (dooming) doomed.insert(seq);
    return doomed.count(seq) > 0;
  };
  send(false);
  pair.RunUntil(pair.Now() + 50);
  dooming = false;
  // The sender ignores the requests for 2 s (deltas only).
  const int64_t start = pair.Now();
  pair.RunUntil(start + 2000, [&](int64_t now) {
    if ((now - start) % 33 == 0) send(false);
  });
  // The key frame's time on the path at its rate, and the round trip.
  const int64_t crossingMs =
      c.screenKeyFrame ? static_cast<int64_t>(kScreenKeyBytes * 8000 / c.rateBps) + 40 : 0;
  const int64_t spacingMs = std::max<int64_t>(290, crossingMs);
  ASSERT_GE(requests.size(), static_cast<size_t>(1800 / (spacingMs + 100))) << "repeated about every " << spacingMs << " ms";
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_GE(requests[i] - requests[i - 1], spacingMs);
  send(true);
  pair.RunUntil(pair.Now() + 300);
  const size_t after = requests.size();
  pair.RunUntil(pair.Now() + 1500, [&](int64_t now) {
    if ((now - start) % 33 == 0) send(false);
  });
  EXPECT_EQ(requests.size(), after) << "a delivered key frame ends the request";
}

INSTANTIATE_TEST_SUITE_P(KeyFrames, StpKeyRequestTest,
                         ::testing::Values(KeyRequestCase{"Small", false, 0},
                                           KeyRequestCase{"ScreenBehind3M", true, kBottleneckBps}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 3 Mbit/s bottleneck, a key frame every 2 s (four delta frames' worth),
// frames on time when whole within 200 ms, counted from the first second;
// the encoder follows the estimate, or keeps its rate whatever the estimate
// says. The queues are those of the netns rows: a tbf of 50 ms latency with
// its default bucket (60 ms in all) and with a 16 KB bucket (94 ms), and
// the plain 50 ms queue.
struct KeyFrameBottleneckCase {
  const char* name;
  int32_t startBps;
  bool follow;
  int64_t offeredBps;
  int64_t queueMs;
  int64_t bucketBytes;
  double onTime;         // share whole within 200 ms from 1 s on, at least
  double decodable;      // share decodable within 200 ms from 1 s on, at least
  double repairShare;    // repairs per media packet sent, at most
  double estimateLimit;  // of the bottleneck's rate, past the first 2 s
  // A sender above the path: of the frames sent from 1 s on, the share
  // decodable at all, at least; of those delivered, the share decodable, at
  // least; nine in ten key frames from 5 s on (after the start) within
  // keyDelayMs.
  double decodableAtAll = 0;
  double useful = 0;
  int64_t keyDelayMs = 0;  // 0: unchecked
  // The estimate from limitFromMs on stays within estimateLimit of the
  // bottleneck's rate, and from 1 s on at or above lowestEstimate of it
  // (0: unchecked).
  int64_t limitFromMs = 2000;
  double lowestEstimate = 0;
  // Nine in ten frames delivered within this (0: unchecked).
  int64_t delayLimitMs = 1000;
};

class StpKeyFrameBottleneckTest : public ::testing::TestWithParam<KeyFrameBottleneckCase> {};

TEST_P(StpKeyFrameBottleneckTest, ProbesBetweenKeyFramesAndNeverRunsAway) {
  const KeyFrameBottleneckCase& c = GetParam();
  constexpr int64_t kRate = 3'000'000;
  LinkShape forward{.delayMs = 20, .jitterMs = 5, .rateBps = kRate, .queueMs = c.queueMs, .bucketBytes = c.bucketBytes};
  LinkShape backward{.delayMs = 20, .jitterMs = 5};
  StreamOptions options{.offeredBps = c.offeredBps, .followEstimate = c.follow, .keyScale = 4,
                        .keyIntervalMs = 2000, .lateMs = 200};
  for (uint64_t seed = 5; seed < 17; ++seed) {
    const StreamRun run = RunStream(forward, backward, options, 60000, c.startBps, seed);
    const StreamOutcome& o = run.outcome;
    const std::vector<int64_t>& requests = o.keyRequestsMs;
    std::string asked;
    for (size_t i = 0; i < requests.size() && i < 8; ++i) asked += " " + std::to_string(requests[i]);
    std::printf("figures %s seed %llu: on time %.4f decodable on time %.4f decodable %.4f of delivered %.4f key "
                "frames from 5 s within %lld ms (nine in ten %lld ms); %zu key frames asked for, the first at%s ms "
                "(asked while the last was on its way: %lld)\n",
                c.name, static_cast<unsigned long long>(seed), o.OnTimeShare(1000), o.DecodableOnTimeShare(1000),
                o.DecodableShare(1000), o.UsefulShare(1000), static_cast<long long>(o.KeyDelayPercentile(1.0, 5000)),
                static_cast<long long>(o.KeyDelayPercentile(0.9, 5000)), requests.size(), asked.c_str(),
                static_cast<long long>(o.RequestBeforeKeyArrived(requests)));
    SCOPED_TRACE("seed " + std::to_string(seed) + ": key frames asked for at" + asked + " ms; " + Describe(run));
    EXPECT_GE(o.OnTimeShare(1000), c.onTime);
    EXPECT_GE(o.DecodableOnTimeShare(1000), c.decodable);
    EXPECT_GE(o.DecodableShare(1000), c.decodableAtAll);
    EXPECT_GE(o.UsefulShare(1000), c.useful);
    if (c.keyDelayMs > 0) EXPECT_LE(o.KeyDelayPercentile(0.9, 5000), c.keyDelayMs);
    if (!c.follow) EXPECT_EQ(o.RequestBeforeKeyArrived(requests), -1) << "asked again while the last was on its way";
    EXPECT_LE(static_cast<double>(run.sender.retransmissions), c.repairShare * static_cast<double>(run.sender.packetsSent));
    // Nothing waits in the sender's queue for ever.
    if (c.delayLimitMs > 0) EXPECT_LE(o.DelayPercentile(0.9), c.delayLimitMs);
    // What the path delivers is at most its rate: past the first 2 s neither
    // the estimate nor what the encoder is told goes far beyond it.
    auto highest = [](const std::map<int64_t, int32_t>& estimates, int64_t fromMs) {
      std::pair<int64_t, int32_t> top{0, 0};
      for (const auto& [ms, bps] : estimates) {
        if (ms > fromMs && bps > top.second) top = {ms, bps};
      }
      return top;
    };
    const auto [estimateMs, estimate] = highest(run.senderEstimates, c.limitFromMs);
    EXPECT_LE(estimate, c.estimateLimit * kRate) << "estimate at " << estimateMs << " ms";
    // An encoder that keeps above the path after the start's measure: the
    // estimate stays near what the path was measured to carry (it was put
    // back to the start's rate, the queue overflowed, and the cut that
    // followed took seconds to grow back).
    if (c.lowestEstimate > 0) {
      std::pair<int64_t, int32_t> low{0, std::numeric_limits<int32_t>::max()};
      for (const auto& [ms, bps] : run.senderEstimates) {
        if (ms >= 1000 && bps < low.second) low = {ms, bps};
      }
      EXPECT_GE(low.second, c.lowestEstimate * kRate) << "estimate at " << low.first << " ms";
    }
    const auto [eventMs, event] = highest(o.estimates, 2000);
    EXPECT_LE(event, 1.2 * kRate) << "event at " << eventMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, StpKeyFrameBottleneckTest,
    ::testing::Values(
        KeyFrameBottleneckCase{"FollowingFromAbove", 5'000'000, true, 20'000'000, 50, 0, 0.92, 0.92, 0.3, 1.2},
        KeyFrameBottleneckCase{"FollowingFromBelow", 2'000'000, true, 20'000'000, 50, 0, 0.92, 0.92, 0.3, 1.2},
        KeyFrameBottleneckCase{"FollowingFromAbove60ms", 5'000'000, true, 20'000'000, 60, 3750, 0.92, 0.92, 0.3, 1.2},
        KeyFrameBottleneckCase{"FollowingFromBelow60ms", 2'000'000, true, 20'000'000, 60, 3750, 0.92, 0.92, 0.3, 1.2},
        KeyFrameBottleneckCase{"FollowingFromAbove94ms", 5'000'000, true, 20'000'000, 94, 16384, 0.92, 0.92, 0.3, 1.2},
        KeyFrameBottleneckCase{"FollowingFromBelow94ms", 2'000'000, true, 20'000'000, 94, 16384, 0.92, 0.92, 0.3, 1.2},
        // Frames at almost twice the path's rate: the sender drops whole
        // frames, from the end of each group (a delta frame after a dropped
        // one refers to what never arrives), sends the rest at the estimate
        // and the key frames at the path's rate; no key frame is asked for
        // while the encoder's own come often enough; the repairs stay within
        // their share, the estimate and what the encoder is told near the
        // path. A key frame is four delta frames, 0.75 Mbit: 250 ms at the
        // path's rate before the first delta frame of its group can follow,
        // so no frame is decodable within 200 ms; those of the group that
        // could leave within 100 ms of the key frame are (three or four a
        // group: 0.049-0.072 of the frames). The estimate stays near the path
        // from the start's measure on.
        KeyFrameBottleneckCase{"FixedRate", 5'000'000, false, 5'600'000, 50, 0, 0, 0, 0.3, 1.2, 0.045, 0.95, 400, 500, 0.6},
        KeyFrameBottleneckCase{"FixedRate60ms", 5'000'000, false, 5'600'000, 60, 3750, 0, 0, 0.3, 1.2, 0.045, 0.95, 400, 500, 0.6},
        KeyFrameBottleneckCase{"FixedRate94ms", 5'000'000, false, 5'600'000, 94, 16384, 0, 0, 0.3, 1.2, 0.045, 0.95,
                               400, 500, 0.6},
        // Delta frames at the path's own rate and key frames on top, behind
        // the deep queue: the backlog the sender holds grows for seconds, and
        // a key frame asked for queues behind it, so the receiver waits for
        // that too before it asks again (what the sender holds is not
        // checked here).
        KeyFrameBottleneckCase{"FixedRateAtPath94ms", 5'000'000, false, 3'000'000, 94, 16384, 0, 0, 0.3, 1.2, 0, 0,
                               0, 2000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Screen content: key frames only on request. At 30 % loss (at 20 % repairs
// leave no frame dropped) every dropped frame is followed by a key frame
// within a second, also when key-frame requests are lost on the way back.
TEST(StpKeyFrameTest, DroppedFrameGetsAKeyFrameWithinASecond) {
  LinkShape path{.loss = 0.30, .delayMs = 20, .jitterMs = 5, .reorder = true};
  StreamOptions options{.offeredBps = 2'000'000};
  const StreamRun run = RunStream(path, path, options, 30000, 2'000'000, 23);
  SCOPED_TRACE(Describe(run));
  ASSERT_GT(run.outcome.missing, 0u) << "the run must drop frames to show anything";
  ASSERT_EQ(run.outcome.unhealed, 0u) << "a drop without a key frame after it";
  // A key frame is lost too now and then (one in five at this loss): most
  // drops heal within a second, all within a few.
  const auto within = std::count_if(run.outcome.keyDelaysMs.begin(), run.outcome.keyDelaysMs.end(),
                                    [](int64_t d) { return d <= 1000; });
  EXPECT_GE(static_cast<double>(within), 0.9 * static_cast<double>(run.outcome.keyDelaysMs.size()));
  for (int64_t delay : run.outcome.keyDelaysMs) EXPECT_LE(delay, 3000);
}


// The first key frame of a stream survives the loss of its first packets:
// ten starts at 10 % loss with reordering.
TEST(StpStartTest, FirstKeyFrameSurvivesLossOfItsLeadingPackets) {
  for (uint64_t start = 0; start < 10; ++start) {
    SimPair pair({}, {.loss = 0.10, .delayMs = 20, .jitterMs = 5, .reorder = true},
                 {.loss = 0.10, .delayMs = 20, .jitterMs = 5, .reorder = true}, 100 + start);
    bool firstDropped = false;
    pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
      // The very first packet of the stream is always lost.
      if (firstDropped || LooksLikeRtcp(d, n)) return false;
      firstDropped = true;
      return true;
    };
    std::vector<int64_t> delivered;
    pair.onFrame = [&](ReceivedFrame&& f) { delivered.push_back(f.count); };
    StreamModel model({.keyScale = 8}, pair.Now(), 2'000'000);
    pair.RunUntil(pair.Now() + 1000, [&](int64_t now) {
      if (auto f = model.Due(now)) pair.sender->SendFrame(f->info, f->data.data(), f->data.size());
    });
    ASSERT_FALSE(delivered.empty()) << "start " << start;
    EXPECT_EQ(delivered.front(), 0) << "start " << start << ": the first key frame was lost";
  }
}

// The receiver reads its socket on more than one thread: the sender report
// that follows the first packets can be taken before any of them. On a fast
// path the start's report still tells the path kept up, and the first
// picture comes as without the overtaking (not at the next regular report,
// half a second later).
TEST(StpStartTest, ASenderReportTakenBeforeTheFirstPacketStillTimesTheStart) {
  for (const bool overtaken : {false, true}) {
    SCOPED_TRACE(overtaken ? "the report overtakes the first packets" : "in order");
    SimPair pair({.startBps = 5'000'000}, {.delayMs = 2}, {.delayMs = 2}, 3);
    std::vector<std::vector<uint8_t>> held;  // media sent before the first report, delivered just after it
    bool reportSeen = !overtaken;
    int64_t reportSentMs = -1;
    pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
      if (reportSeen) return false;
      if (LooksLikeRtcp(d, n)) {
        reportSeen = true;
        reportSentMs = pair.Now();
        return false;
      }
      held.emplace_back(d, d + n);
      return true;
    };
    StreamModel model({.offeredBps = 20'000'000, .followEstimate = true}, pair.Now(), 5'000'000);
    pair.onSenderEvent = [&](StpEvent e, const StpEventInfo& i) { model.OnEvent(e, i, pair.Now()); };
    pair.onFrame = [&](ReceivedFrame&& f) { model.OnFrame(f, pair.Now()); };
    pair.RunUntil(pair.Now() + 1500, [&](int64_t now) {
      if (reportSentMs >= 0 && now > reportSentMs + 2 && !held.empty()) {
        for (auto& packet : held) pair.receiver->Input(packet.data(), packet.size());
        held.clear();
      }
      if (auto f = model.Due(now)) pair.sender->SendFrame(f->info, f->data.data(), f->data.size());
    });
    const StreamOutcome o = model.Summarize(0, 0, 0);
    EXPECT_GE(o.FirstPictureMs(), 0);
    EXPECT_LE(o.FirstPictureMs(), 112);
  }
}

// The receiver's first report is lost, so the sender has no RTT for the next
// 500 ms, until the next report; the receiver has one as soon as a repair
// comes back. Its re-requests then come every RTT + 10 ms, and each is
// answered, so a packet of the first key frame whose first three repairs are
// lost still arrives within a few rounds: the frame is not given up at its
// deadline (twice the 300 ms frame time-out).
TEST(StpStartTest, RepeatedRequestsAreAnsweredBeforeTheSenderKnowsTheRtt) {
  SimPair pair({}, {.delayMs = 20}, {.delayMs = 20}, 7);
  bool firstReport = true;
  pair.backward.dropIf = [&](const uint8_t*, size_t) { return std::exchange(firstReport, false); };
  std::optional<uint16_t> firstSeq;
  std::map<uint16_t, int> copies;  // media packets sent, by sequence number
  pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
    if (LooksLikeRtcp(d, n)) return false;
    const uint16_t seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
    if (!firstSeq) firstSeq = seq;
    const int copy = copies[seq]++;
    const uint16_t index = static_cast<uint16_t>(seq - *firstSeq);
    // The second packet once (its repair teaches the receiver the RTT), the
    // sixth and its first three repairs.
    return (index == 1 && copy == 0) || (index == 5 && copy <= 3);
  };
  std::map<int64_t, int64_t> deliveredAt;
  pair.onFrame = [&](ReceivedFrame&& f) { deliveredAt.emplace(f.count, pair.Now()); };
  StreamModel model({.keyScale = 8}, pair.Now(), 2'000'000);
  const int64_t start = pair.Now();
  pair.RunUntil(start + 900, [&](int64_t now) {
    if (auto f = model.Due(now)) pair.sender->SendFrame(f->info, f->data.data(), f->data.size());
  });
  ASSERT_TRUE(firstSeq);
  EXPECT_EQ(copies[static_cast<uint16_t>(*firstSeq + 5)], 5) << "the original and four repairs";
  ASSERT_TRUE(deliveredAt.count(0)) << "the first key frame";
  EXPECT_LT(deliveredAt[0] - start, 600);
}

// A packet of the first key frame whose repairs keep being lost is asked for
// again every round for as long as a repair can still make the frame's
// deadline (twice the frame time-out), however many rounds that takes; the
// requests end once none could. On a 40 ms round trip a round takes about
// 50 ms: a 300 ms time-out leaves room for about ten, 1000 ms for about
// forty.
TEST(StpStartTest, RequestsGoOnWhileTheKeyFrameCanStillBeWhole) {
  struct Row {
    uint32_t frameTimeoutMs;
    int lostCopies;  // of the packet, the original first; -1: every copy
  };
  for (const Row row : {Row{300, 8}, Row{1000, 12}, Row{1000, -1}}) {
    SCOPED_TRACE("time-out " + std::to_string(row.frameTimeoutMs) + " ms, copies lost " +
                 std::to_string(row.lostCopies));
    StpConfig config;
    config.frameTimeoutMs = row.frameTimeoutMs;
    SimPair pair(config, {.delayMs = 20}, {.delayMs = 20}, 3);
    std::optional<uint16_t> firstSeq;
    bool secondLost = false;
    int copies = 0;  // of the sixth packet, sent
    std::optional<int64_t> gapShownMs;  // the seventh packet's arrival
    pair.forward.dropIf = [&](const uint8_t* d, size_t n) {
      if (LooksLikeRtcp(d, n)) return false;
      const uint16_t seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
      if (!firstSeq) firstSeq = seq;
      if (seq == static_cast<uint16_t>(*firstSeq + 6) && !gapShownMs) gapShownMs = pair.Now() + 20;
      // The second packet once: its repair teaches the receiver the RTT.
      if (seq == static_cast<uint16_t>(*firstSeq + 1)) return !std::exchange(secondLost, true);
      if (seq != static_cast<uint16_t>(*firstSeq + 5)) return false;
      return row.lostCopies < 0 || copies++ < row.lostCopies;
    };
    std::vector<int64_t> nackTimes;  // of the sixth packet
    pair.backward.dropIf = [&](const uint8_t* d, size_t n) {
      auto fb = rtp::ParseRtcp(d, n, 0);
      if (fb && firstSeq && std::count(fb->nacks.begin(), fb->nacks.end(), static_cast<uint16_t>(*firstSeq + 5))) {
        nackTimes.push_back(pair.Now());
      }
      return false;
    };
    std::map<int64_t, int64_t> deliveredAt;
    pair.onFrame = [&](ReceivedFrame&& f) { deliveredAt.emplace(f.count, pair.Now()); };
    StreamModel model({.keyScale = 8}, pair.Now(), 2'000'000);
    const int64_t start = pair.Now();
    const int64_t deadline = start + 2 * static_cast<int64_t>(row.frameTimeoutMs);
    pair.RunUntil(deadline + 500, [&](int64_t now) {
      if (auto f = model.Due(now)) pair.sender->SendFrame(f->info, f->data.data(), f->data.size());
    });
    if (row.lostCopies > 0) {
      std::string times;
      for (int64_t t : nackTimes) times += " " + std::to_string(t - start);
      EXPECT_TRUE(deliveredAt.count(0)) << "the first key frame; requested at" << times << ", " << copies << " sent";
      EXPECT_LT(deliveredAt.count(0) ? deliveredAt[0] : deadline, deadline);
      EXPECT_GE(nackTimes.size(), static_cast<size_t>(row.lostCopies));
    } else {
      EXPECT_FALSE(deliveredAt.count(0));
      EXPECT_TRUE(deliveredAt.count(1)) << "given up at its deadline";
      ASSERT_FALSE(nackTimes.empty());
      EXPECT_GT(nackTimes.size(), 20u) << "asked for over most of the 2 s";
      // Its gap showed when the packet after it arrived; a request is
      // answered one round trip (40 ms) later.
      ASSERT_TRUE(gapShownMs);
      EXPECT_LE(nackTimes.back() + 40, *gapShownMs + 2 * static_cast<int64_t>(row.frameTimeoutMs))
          << "no request that could not be answered in time";
    }
  }
}

// Feeds one receiver hand-made packets and reads its receiver report.
class ReceiverProbe {
 public:
  ReceiverProbe() {
    StpConfig config;
    config.allowUnprotected = true;
    config.manualPoll = true;
    StpCallbacks cb;
    cb.output = [this](const uint8_t* d, size_t n) {
      if (auto fb = rtp::ParseRtcp(d, n, 0)) {
        for (const rtp::ReportBlock& b : fb->reports) m_reports.push_back(b);
        m_nacked.insert(m_nacked.end(), fb->nacks.begin(), fb->nacks.end());
        m_feedback.push_back(*fb);
      }
    };
    cb.onFrame = [this](ReceivedFrame&& f) { m_delivered.push_back(f.count); };
    m_session = StpSession::Create(config, cb);
  }

  // One packet of a one-packet frame (frame number = sequence offset).
  void Packet(uint16_t sequence, uint32_t timestamp, uint32_t frame, uint16_t index = 0, uint16_t count = 1,
              bool key = false) {
    RtpHeader h;
    h.payloadType = kPayloadTypeGeneric;
    h.sequence = sequence;
    h.timestamp = timestamp;
    h.ssrc = 0x1234;
    FrameExtension e;
    e.frameNumber = frame;
    e.packetIndex = index;
    e.packetCount = count;
    e.hasInfo = index == 0;
    e.keyFrame = key;
    std::vector<uint8_t> p;
    WriteRtpHeader(h, e, p);
    p.push_back(0x55);
    ASSERT_TRUE(m_session->Input(p.data(), p.size()));
  }

  void Advance(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      m_clock.Advance(std::chrono::milliseconds(1));
      m_session->Poll();
    }
  }
  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Now().time_since_epoch()).count();
  }

  rtp::ReportBlock LastReport() {
    m_reports.clear();
    Advance(600);  // past the report interval
    EXPECT_FALSE(m_reports.empty());
    return m_reports.empty() ? rtp::ReportBlock{} : m_reports.front();
  }

  base::threading::FakeClock m_clock;
  std::vector<rtp::ReportBlock> m_reports;
  std::vector<uint16_t> m_nacked;
  std::vector<rtp::RtcpFeedback> m_feedback;  // every datagram sent
  std::vector<int64_t> m_delivered;           // frame numbers handed out
  std::unique_ptr<StpSession> m_session;
};

// A frame number skipped with no sequence number skipped is a frame the
// sender dropped whole: nothing of it is coming, and the frame after it is
// handed out at once. One whose packets were lost on the way waits for their
// repair until its deadline.
TEST(StpReceiverTest, FramesTheSenderNeverSentAreNotWaitedFor) {
  ReceiverProbe probe;
  probe.Packet(100, 0, 0);
  probe.Packet(101, 3000, 1);
  probe.Packet(102, 9000, 3);  // frame 2 never sent
  probe.Advance(1);
  EXPECT_EQ(probe.m_delivered, (std::vector<int64_t>{0, 1, 3}));
  probe.Packet(104, 15000, 5);  // frame 4 (sequence number 103) lost
  probe.Advance(100);
  EXPECT_EQ(probe.m_delivered.size(), 3u) << "frame 5 waits for frame 4's repair";
  probe.Advance(400);
  EXPECT_EQ(probe.m_delivered, (std::vector<int64_t>{0, 1, 3, 5}));
}

// Once a report showed more than 5 % lost, each NACK goes twice: the second
// copy alone behind an empty report (no report block, no key-frame request
// counted twice); on a cleaner path once.
TEST(StpReceiverTest, ALossyPathGetsEachNackTwice) {
  struct Row {
    int lostOfHundred;
    size_t copies;
  };
  for (const Row row : {Row{10, 2}, Row{1, 1}}) {
    SCOPED_TRACE(row.lostOfHundred);
    ReceiverProbe probe;
    for (uint16_t seq = 0; seq < 100; ++seq) {
      if (seq % (100 / row.lostOfHundred) != 50 % (100 / row.lostOfHundred)) probe.Packet(seq, seq * 3000u, seq);
    }
    // The next report covers those packets.
    probe.m_reports.clear();
    for (int ms = 0; ms < 1000 && probe.m_reports.empty(); ms += 10) probe.Advance(10);
    ASSERT_EQ(probe.m_reports.size(), 1u);
    probe.m_feedback.clear();
    for (uint16_t seq = 100; seq < 110; ++seq) {
      if (seq != 105) probe.Packet(seq, seq * 3000u, seq);
    }
    probe.Advance(40);
    std::vector<const rtp::RtcpFeedback*> asking;
    for (const auto& fb : probe.m_feedback) {
      if (std::find(fb.nacks.begin(), fb.nacks.end(), 105) != fb.nacks.end()) asking.push_back(&fb);
    }
    ASSERT_EQ(asking.size(), row.copies);
    if (row.copies == 2) {
      EXPECT_TRUE(asking[1]->reports.empty());
      EXPECT_FALSE(asking[1]->pli);
      EXPECT_EQ(asking[1]->nacks, asking[0]->nacks);
    }
  }
}

// Without SRTP nothing rejects a duplicate: each sequence number counts once,
// and repairs are not first deliveries.
TEST(StpReceiverTest, DuplicatesAndRepairsDoNotHideLoss) {
  ReceiverProbe probe;
  // 100 packets, every tenth lost, every packet delivered twice.
  for (uint16_t s = 0; s < 100; ++s) {
    if (s % 10 == 5) continue;
    probe.Packet(static_cast<uint16_t>(1000 + s), s * 900u, s);
    probe.Packet(static_cast<uint16_t>(1000 + s), s * 900u, s);
  }
  rtp::ReportBlock b = probe.LastReport();
  EXPECT_EQ(b.cumulativeLost, 10);
  EXPECT_EQ(b.fractionLost, 10 * 256 / 100);
  ASSERT_FALSE(probe.m_nacked.empty());
  // The repairs arrive (twice) after the NACK: still lost for the path.
  for (uint16_t s = 5; s < 100; s += 10) {
    probe.Packet(static_cast<uint16_t>(1000 + s), s * 900u, s);
    probe.Packet(static_cast<uint16_t>(1000 + s), s * 900u, s);
  }
  b = probe.LastReport();
  EXPECT_EQ(b.cumulativeLost, 10);
  EXPECT_EQ(b.fractionLost, 0);
  const StpSession::Stats stats = probe.m_session->GetStats();
  EXPECT_EQ(stats.packetsReceived, 100u);
  EXPECT_EQ(stats.packetsRepaired, 10u);
}

// RFC 3550 A.8 reference in double precision over the wrapped differences.
double ReferenceJitter(const std::vector<std::pair<int64_t, uint32_t>>& arrivals) {
  double j = 0;
  std::optional<uint32_t> last;
  for (auto [ms, ts] : arrivals) {
    uint32_t transit = static_cast<uint32_t>(static_cast<uint64_t>(ms) * 90u) - ts;
    if (last) j += (std::fabs(static_cast<double>(static_cast<int32_t>(transit - *last))) - j) / 16.0;
    last = transit;
  }
  return j;
}

struct JitterCase {
  const char* name;
  uint32_t firstTimestamp;
  int64_t spreadMs;  // arrival varies by +-spread around the timestamp's time
};

class StpJitterTest : public ::testing::TestWithParam<JitterCase> {};

TEST_P(StpJitterTest, FollowsTheReferenceAcrossTimestampWraps) {
  const JitterCase& c = GetParam();
  ReceiverProbe probe;
  std::vector<std::pair<int64_t, uint32_t>> arrivals;
  std::mt19937 rng(9);
  const int64_t base = probe.Now();
  for (uint16_t s = 0; s < 200; ++s) {
    const uint32_t ts = c.firstTimestamp + s * 900u;  // 10 ms apart, wrapping
    const int64_t wobble = c.spreadMs ? std::uniform_int_distribution<int64_t>(-c.spreadMs, c.spreadMs)(rng) : 0;
    const int64_t at = base + 10 * (s + 1) + wobble;
    probe.m_clock.Advance(std::chrono::milliseconds(at - probe.Now()));
    arrivals.emplace_back(at, ts);
    probe.Packet(static_cast<uint16_t>(7 + s), ts, s);
  }
  const rtp::ReportBlock b = probe.LastReport();
  const double expected = ReferenceJitter(arrivals);
  EXPECT_NEAR(static_cast<double>(b.jitter), expected, 2.0 + expected * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, StpJitterTest,
                         ::testing::Values(JitterCase{"SteadyNoWrap", 1000, 0},
                                           JitterCase{"SteadyAcrossWrap", 0xFFFF0000u, 0},
                                           JitterCase{"VaryingAcrossWrap", 0xFFFFA000u, 4},
                                           JitterCase{"VaryingNoWrap", 5000, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StpReceiverTest, JitterStaysBoundedForWildTimestamps) {
  ReceiverProbe probe;
  // Timestamps that jump by half the range each packet.
  for (uint16_t s = 0; s < 300; ++s) {
    probe.m_clock.Advance(std::chrono::milliseconds(1));
    probe.Packet(static_cast<uint16_t>(s), (s % 2) ? 0x80000000u : 0u, s);
  }
  const rtp::ReportBlock b = probe.LastReport();
  EXPECT_LE(b.jitter, 0x80000000u);
  EXPECT_GT(b.jitter, 0x40000000u);
}

// A first packet that is not its frame's first: the earlier packets of that
// frame are asked for.
TEST(StpReceiverTest, LeadingPacketsOfTheFirstFrameAreAskedFor) {
  ReceiverProbe probe;
  probe.Packet(503, 0, 0, 3, 6);
  probe.Packet(504, 0, 0, 4, 6);
  probe.Advance(100);
  std::vector<uint16_t> nacked = probe.m_nacked;
  std::sort(nacked.begin(), nacked.end());
  nacked.erase(std::unique(nacked.begin(), nacked.end()), nacked.end());
  EXPECT_EQ(nacked, (std::vector<uint16_t>{500, 501, 502}));
}

// The NACK for a missing packet is repeated as soon as its repair was due:
// after the RTT + 10 ms (100 ms assumed before the first repair came back),
// never before.
TEST(StpReceiverTest, NackRetryWaitsForTheRoundTrip) {
  ReceiverProbe probe;
  probe.Packet(10, 0, 0);
  probe.Packet(12, 1800, 2);
  std::vector<int64_t> times;
  for (int i = 0; i < 300; ++i) {
    const size_t before = probe.m_nacked.size();
    probe.Advance(1);
    if (probe.m_nacked.size() > before) times.push_back(probe.Now());
  }
  ASSERT_GE(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 110);
  EXPECT_LE(times[1] - times[0], 120);
}

// A packet of a frame that is no longer waited for (a whole key frame after
// it ended the wait) is not asked for again.
TEST(StpReceiverTest, NoRequestForAFrameGivenUp) {
  ReceiverProbe probe;
  probe.Packet(10, 0, 0, 0, 1, true);
  probe.Packet(11, 3000, 1, 0, 3);
  probe.Packet(13, 3000, 1, 2, 3);
  probe.Advance(30);
  ASSERT_FALSE(probe.m_nacked.empty());
  ASSERT_EQ(std::count(probe.m_nacked.begin(), probe.m_nacked.end(), 12), std::ssize(probe.m_nacked));
  probe.Packet(14, 6000, 2, 0, 1, true);
  probe.Advance(30);
  ASSERT_EQ(probe.m_delivered, (std::vector<int64_t>{0, 2}));
  probe.m_nacked.clear();
  probe.Advance(600);
  EXPECT_TRUE(probe.m_nacked.empty());
}

// The sender's side of repairs: one resend per NACK within the round trip,
// none for a packet that cannot make its frame's deadline, and no more than
// the repair budget.
class SenderProbe {
 public:
  explicit SenderProbe(int32_t startBps = 2'000'000, uint32_t frameTimeoutMs = 300) {
    StpConfig config;
    config.allowUnprotected = true;
    config.manualPoll = true;
    config.startBps = startBps;
    config.frameTimeoutMs = frameTimeoutMs;
    StpCallbacks cb;
    cb.output = [this](const uint8_t* d, size_t n) {
      if (LooksLikeRtcp(d, n)) {
        auto fb = rtp::ParseRtcp(d, n, 0);
        if (fb && fb->senderReport) m_lastSr = {static_cast<uint32_t>(fb->senderReport->ntp >> 16), Now()};
        return;
      }
      auto p = ParseRtp(d, n);
      if (p) m_sent.push_back({Now(), p->header.sequence, n});
    };
    m_session = StpSession::Create(config, cb);
  }
  // A receiver report on the latest sender report from which the sender
  // measures a round trip of `rttMs`; false before any sender report or
  // sooner than `rttMs` after it.
  bool ReportRoundTrip(int64_t rttMs) {
    if (!m_lastSr || Now() - m_lastSr->second < rttMs) return false;
    rtp::ReportBlock block;
    block.ssrc = m_session->Ssrc();
    block.lastSr = m_lastSr->first;
    block.delaySinceLastSr = static_cast<uint32_t>((Now() - m_lastSr->second - rttMs) * 65536 / 1000);
    std::vector<uint8_t> p;
    rtp::AppendReceiverReport(0x99, block, p);
    return m_session->Input(p.data(), p.size());
  }
  struct Sent {
    int64_t ms;
    uint16_t sequence;
    size_t size;
  };
  void Advance(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      m_clock.Advance(std::chrono::milliseconds(1));
      m_session->Poll();
    }
  }
  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Now().time_since_epoch()).count();
  }
  void Nack(std::vector<uint16_t> seqs) {
    std::vector<uint8_t> p;
    rtp::AppendReceiverReport(0x99, std::nullopt, p);
    rtp::AppendNack(0x99, m_session->Ssrc(), std::move(seqs), p);
    ASSERT_TRUE(m_session->Input(p.data(), p.size()));
  }
  size_t CountOf(uint16_t seq) const {
    return static_cast<size_t>(std::count_if(m_sent.begin(), m_sent.end(), [&](const Sent& s) { return s.sequence == seq; }));
  }
  base::threading::FakeClock m_clock;
  std::vector<Sent> m_sent;
  std::unique_ptr<StpSession> m_session;
  std::optional<std::pair<uint32_t, int64_t>> m_lastSr;  // its NTP middle bits, when
};

TEST(StpSenderTest, RepeatedNackWithinTheRoundTripIsResentOnce) {
  struct Case {
    const char* name;
    std::vector<int64_t> nackAtMs;  // after the frame went out
    size_t copies;                  // of the packet in all
    int64_t measuredRttMs = 0;      // from a receiver report before the frame; 0: none
  };
  const Case cases[] = {
      {"one NACK", {30}, 2},
      {"two NACKs 30 ms apart, 60 ms round trip measured", {30, 60}, 2, 60},
      {"two NACKs 55 ms apart, 60 ms round trip measured", {30, 85}, 3, 60},
      // Until a report measures it, a request is a repeat only as the second
      // copy of one NACK: the receiver paces its own by the RTT it saw.
      {"two NACKs 30 ms apart, no round trip measured", {30, 60}, 3},
      {"one NACK sent twice, no round trip measured", {30, 30}, 2},
      // 100 ms round trip assumed: 70 ms before the 300 ms deadline leave no
      // time for another round, so the retry goes twice.
      {"retry after the round trip, near the deadline", {30, 230}, 4},
      {"too late for the frame", {400}, 1},
  };
  for (const Case& c : cases) {
    SenderProbe probe;
    std::vector<uint8_t> frame(5000, 0x42);
    if (c.measuredRttMs > 0) {
      ASSERT_TRUE(probe.m_session->SendFrame({}, frame.data(), frame.size()));
      probe.Advance(c.measuredRttMs + 20);
      ASSERT_TRUE(probe.ReportRoundTrip(c.measuredRttMs)) << c.name;
      probe.m_sent.clear();
    }
    ASSERT_TRUE(probe.m_session->SendFrame({}, frame.data(), frame.size()));
    probe.Advance(20);
    ASSERT_FALSE(probe.m_sent.empty());
    const uint16_t seq = probe.m_sent.front().sequence;
    int64_t at = 20;
    for (int64_t t : c.nackAtMs) {
      probe.Advance(t - at);
      at = t;
      probe.Nack({seq});
    }
    probe.Advance(50);
    EXPECT_EQ(probe.CountOf(seq), c.copies) << c.name;
  }
}

TEST(StpSenderTest, RepairsStayWithinTheirShareAndFramesArePaced) {
  SenderProbe probe(2'000'000, 2000);  // no deadline near
  std::vector<uint8_t> frame(100'000, 0x42);  // 87 packets
  ASSERT_TRUE(probe.m_session->SendFrame({}, frame.data(), frame.size()));
  probe.Advance(150);
  ASSERT_GE(probe.m_sent.size(), 80u);
  // Paced: the frame leaves over about 100 ms, not at once.
  const int64_t spread = probe.m_sent.back().ms - probe.m_sent.front().ms;
  EXPECT_GE(spread, 80);
  EXPECT_LE(spread, 120);
  size_t worstWindow = 0;
  for (const auto& s : probe.m_sent) {
    size_t bytes = 0;
    for (const auto& t : probe.m_sent) bytes += (t.ms >= s.ms && t.ms < s.ms + 20) ? t.size : 0;
    worstWindow = std::max(worstWindow, bytes);
  }
  EXPECT_LE(worstWindow, 100'000u * 20 / 100 + 2 * 1200) << "bytes in the busiest 20 ms";

  // Every packet NACKed at once: only about 30 % of 2 Mbit/s (no report
  // yet: of the estimate) for 200 ms goes.
  std::vector<uint16_t> all;
  for (const auto& s : probe.m_sent) all.push_back(s.sequence);
  const size_t before = probe.m_sent.size();
  probe.Nack(all);
  probe.Advance(100);
  size_t repairBytes = 0;
  for (size_t i = before; i < probe.m_sent.size(); ++i) repairBytes += probe.m_sent[i].size;
  EXPECT_GT(repairBytes, 0u);
  EXPECT_LE(repairBytes, static_cast<size_t>(0.3 * 2'000'000 / 8 * 0.2) + 1200);
  EXPECT_GT(probe.m_session->GetStats().repairsSkipped, 0u);
}

// Near the frame's deadline each repair goes twice; both copies count
// against the same budget.
TEST(StpSenderTest, RepairsSentTwiceNearTheDeadlineStayWithinTheBudget) {
  SenderProbe probe(2'000'000, 300);
  std::vector<uint8_t> frame(100'000, 0x42);
  ASSERT_TRUE(probe.m_session->SendFrame({}, frame.data(), frame.size()));
  probe.Advance(150);
  ASSERT_GE(probe.m_sent.size(), 80u);
  std::vector<uint16_t> all;
  for (const auto& s : probe.m_sent) all.push_back(s.sequence);
  const size_t before = probe.m_sent.size();
  probe.Nack(all);  // 150 ms of the 300 left: no time for another round
  probe.Advance(100);
  size_t repairBytes = 0;
  std::map<uint16_t, int> copies;
  for (size_t i = before; i < probe.m_sent.size(); ++i) {
    repairBytes += probe.m_sent[i].size;
    ++copies[probe.m_sent[i].sequence];
  }
  ASSERT_FALSE(copies.empty());
  // The frame's first packet, by sending order: the sequence numbers start
  // at random and may wrap within the frame.
  EXPECT_EQ(copies[probe.m_sent.front().sequence], 2) << "the oldest packet goes twice";
  EXPECT_LE(repairBytes, static_cast<size_t>(0.3 * 2'000'000 / 8 * 0.2) + 2 * 1200);
}

// The estimator on report sequences (times in ms). Each report covers 500 ms
// of 1200-byte packets.
class EstimatorDriver {
 public:
  explicit EstimatorDriver(int32_t startBps) : m_estimator(startBps, 200'000'000) {}
  BandwidthEstimator& Estimator() { return m_estimator; }
  // One report of an interval in which `sentBps` went out and `loss` of it
  // was lost; true with the new estimate in *bps.
  // `arrivedShare` of the packets sent reached the receiver's report (arrived
  // or known lost); the rest still wait in a queue.
  // `repairBps` went out as repairs beside the media (counted in the octets
  // sent, not in the media packets).
  // `rttMs` is the round trip the report gave.
  bool Report(double sentBps, double loss, int32_t* bps, double arrivedShare = 1.0, double repairBps = 0,
              int64_t rttMs = 45) {
    const double packets = sentBps * 0.5 / (1200 * 8);
    m_octets += static_cast<uint64_t>((sentBps + repairBps) * 0.5 / 8);
    m_highest += static_cast<uint32_t>(packets * arrivedShare);
    m_packets += static_cast<uint64_t>(packets);
    m_lost += loss * packets * arrivedShare;
    m_nowMs += 500;
    rtp::ReportBlock b;
    b.highestSequence = m_highest;
    b.cumulativeLost = static_cast<int32_t>(std::lround(m_lost));
    BandwidthEstimator::Update u;
    // By default a shallow buffer: the round trip does not move.
    if (!m_estimator.OnReport(b, m_octets, m_packets, m_nowMs, rttMs, &u)) return false;
    *bps = u.bps;
    return true;
  }

 private:
  BandwidthEstimator m_estimator;
  uint64_t m_octets = 0;
  uint64_t m_packets = 0;
  uint32_t m_highest = 1000;
  double m_lost = 0;
  int64_t m_nowMs = 0;
};

// A start above a 2.9 Mbit/s path measured its rate between two reports
// about 50 ms apart, which read 2.29-3.37 Mbit/s on it. Following the
// estimate on a path that shows no queue yet (a deep bucket), the estimate
// passes the path only by one probe step from at or under it (an 8 % step
// past the path overflows the queue before its delay shows), and still nears
// the path within 10 s.
TEST(StpEstimatorTest, AStartMeasuredAboveThePathPassesItOnlyInAProbeStep) {
  constexpr double kPath = 2'900'000;
  for (const double measured : {2'290'000.0, 2'870'000.0, 3'370'000.0}) {
    SCOPED_TRACE("measured " + std::to_string(measured));
    EstimatorDriver driver(5'000'000);
    int32_t bps = 0;
    driver.Report(2'000'000, 0, &bps);  // the baseline
    driver.Estimator().LimitEstimate(0.9 * measured);
    driver.Estimator().StartMeasured(measured, true);
    double previous = driver.Estimator().Estimate();
    EXPECT_LE(previous, kPath);
    double highest = previous;
    for (int report = 0; report < 20; ++report) {
      ASSERT_TRUE(driver.Report(std::min(previous, kPath), 0, &bps));
      highest = std::max<double>(highest, bps);
      if (bps > kPath) {
        EXPECT_LE(previous, kPath) << "report " << report;
        EXPECT_LE(bps, BandwidthEstimator::kProbeStep * previous + 1) << "report " << report;
        break;
      }
      previous = bps;
    }
    EXPECT_GE(highest, 0.85 * kPath);
  }
}

// A probe runs into a 3 Mbit/s path's queue: the delay cut answers it. The
// next report, without loss, sent at the cut estimate (below the rate at
// which the path failed): with the queue as before, what it delivered is
// what the sender sent, and the estimate is kept (cutting to it again sank
// the estimate to 0.78 of the path); with the queue still growing, the path
// takes less than that, and the estimate is cut again.
TEST(StpEstimatorTest, ASecondDelayReportCutsOnlyForAGrowingQueue) {
  struct Row {
    const char* name;
    int64_t secondRttMs;
    bool kept;
  };
  for (const Row row : {Row{"queue as before", 97, true}, Row{"queue growing", 120, false}}) {
    SCOPED_TRACE(row.name);
    EstimatorDriver driver(2'500'000);
    int32_t bps = 0;
    driver.Report(2'500'000, 0, &bps);  // the baseline
    ASSERT_TRUE(driver.Report(2'500'000, 0, &bps));
    ASSERT_TRUE(driver.Report(bps, 0, &bps));
    // The probe's report: 3 Mbit/s sent and delivered, 50 ms of queue.
    ASSERT_TRUE(driver.Report(3'000'000, 0, &bps, 1.0, 0, 95));
    const int32_t cut = bps;
    EXPECT_LT(cut, 3'000'000);
    ASSERT_TRUE(driver.Report(cut, 0, &bps, 1.0, 0, row.secondRttMs));
    if (row.kept) {
      EXPECT_EQ(bps, cut);
    } else {
      EXPECT_LT(bps, cut);
    }
  }
}

// A 3 Mbit/s path whose rate a start measured, cut for 0.5 s: the report
// after it lost half its packets and delivered half the path's rate. The
// sender's backlog and the key frame asked for queue behind the cut's end,
// or a probe filled the queue before it: whatever the queue, the path's
// rate stays what it was and the estimate grows back to its hold (taken
// for congestion, the rate fell to what the cut let through, and the
// sender shed the frames above it). A path that then stays that slow is
// judged by its next reports: the estimate does not run away above it.
TEST(StpEstimatorTest, ACutOfThePathKeepsItsRateWhateverTheQueue) {
  constexpr double kPath = 3'000'000;
  struct Row {
    const char* name;
    int64_t queueMs;  // the cut's report: its round trip beyond the least
    double afterBps;  // what the path carries after it
  };
  for (const Row row : {Row{"no queue", 0, kPath}, Row{"the backlog queued", 49, kPath},
                        Row{"a full queue", 90, kPath}, Row{"a slower path", 49, 1'400'000}}) {
    SCOPED_TRACE(row.name);
    EstimatorDriver driver(5'000'000);
    int32_t bps = 0;
    driver.Report(2'000'000, 0, &bps);  // the baseline
    driver.Estimator().LimitEstimate(0.9 * kPath);
    driver.Estimator().StartMeasured(kPath);
    bps = driver.Estimator().Estimate();
    for (int report = 0; report < 6; ++report) ASSERT_TRUE(driver.Report(std::min<double>(bps, kPath), 0, &bps));
    const double before = driver.Estimator().PathBps();
    ASSERT_TRUE(driver.Report(0.95 * kPath, 0.5, &bps, 1.0, 0, 45 + row.queueMs));
    EXPECT_LE(bps, 0.9 * 0.5 * 0.95 * kPath + 1) << "the backlog drains first";
    int32_t highest = 0;
    for (int report = 0; report < 16; ++report) {
      const double sent = bps;
      const double loss = sent > row.afterBps ? 1.0 - row.afterBps / sent : 0.0;
      ASSERT_TRUE(driver.Report(sent, loss, &bps, 1.0, 0, 45 + (sent > row.afterBps ? 60 : 0)));
      if (report >= 8) highest = std::max(highest, bps);
    }
    if (row.afterBps == kPath) {
      EXPECT_GE(driver.Estimator().PathBps(), 0.9 * before) << "the path's rate";
      EXPECT_GE(highest, 0.85 * kPath);
    } else {
      EXPECT_LE(highest, 1.1 * row.afterBps);
    }
  }
}

// A 3 Mbit/s tail-drop path without a delay signal, the sender following
// the estimate from 5 Mbit/s: loss rises with the rate, so it is congestion.
TEST(StpEstimatorTest, LossThatRisesWithTheRateKeepsTheEstimateAtTheDeliveredRate) {
  constexpr double kRate = 3'000'000;
  EstimatorDriver driver(5'000'000);
  double sending = 5'000'000;
  int32_t bps = 0;
  int reports = 0;
  for (int i = 0; i < 120; ++i) {
    const double loss = sending > kRate ? 1.0 - kRate / sending : 0.0;
    const double delivered = sending * (1.0 - loss);
    if (!driver.Report(sending, loss, &bps)) continue;
    ++reports;
    SCOPED_TRACE("report " + std::to_string(reports) + " sent " + std::to_string(sending) + " loss " +
                 std::to_string(loss) + " estimate " + std::to_string(bps));
    EXPECT_LE(bps, 2 * kRate);
    if (loss > 0.02) {
      EXPECT_LE(bps, 1.1 * delivered);
    }
    if (reports >= 4) {
      EXPECT_LE(bps, 1.1 * kRate);
      EXPECT_GE(bps, 0.7 * kRate);
    }
    sending = bps;
  }
  EXPECT_GT(reports, 100);
}

// Random loss at a steady rate (the encoder does not follow the estimate):
// the loss is learnt as the path's, the estimate holds; the same loss at a
// rising rate lets it grow.
TEST(StpEstimatorTest, RandomLossAtASteadyRateIsLearntAndTheEstimateHolds) {
  EstimatorDriver driver(2'000'000);
  int32_t bps = 0;
  int reports = 0;
  for (int i = 0; i < 40; ++i) {
    if (!driver.Report(2'000'000, 0.20, &bps)) continue;
    ++reports;
    EXPECT_GE(bps, 0.7 * 2'000'000) << "report " << reports;
    EXPECT_LE(bps, 1.5 * 2'000'000) << "report " << reports;
    if (reports >= 4) {
      EXPECT_GE(bps, 0.95 * 2'000'000) << "report " << reports;
    }
  }
  // The sender now follows the estimate; the loss does not move with it.
  double sending = bps;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(driver.Report(sending, 0.20, &bps));
    sending = std::min<double>(bps, 6'000'000);
  }
  EXPECT_GE(bps, 4'000'000) << "random loss does not hold the estimate down";
}

// Random loss drawn per packet, and a sender whose rate swings by up to
// `swing` around the estimate it follows (key frames after losses), repairs
// beside it: single intervals show loss well off the path's, and none of them
// may sink the estimate for good. Once the baseline is learnt (after 5 s) the
// estimate stays above half the start in every run.
struct RandomLossCase {
  const char* name;
  double loss;
  double swing;
};

class StpEstimatorRandomLossTest : public ::testing::TestWithParam<RandomLossCase> {};

TEST_P(StpEstimatorRandomLossTest, NoIntervalSinksAFollowingSender) {
  const RandomLossCase& c = GetParam();
  constexpr int32_t kStart = 2'000'000;
  constexpr double kOffered = 2'000'000;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> swing(1.0 - c.swing, 1.0 + c.swing);
    EstimatorDriver driver(kStart);
    double estimate = kStart;
    for (int i = 0; i < 120; ++i) {
      const double sent = std::min(estimate, kOffered) * swing(rng);
      const int packets = static_cast<int>(sent * 0.5 / (1200 * 8));
      const int lost = std::binomial_distribution<int>(packets, c.loss)(rng);
      int32_t bps = 0;
      const double share = static_cast<double>(lost) / packets;
      // Each lost packet is resent about once.
      if (!driver.Report(sent, share, &bps, 1.0, share * sent)) continue;
      estimate = bps;
      if (i >= 10) {
        ASSERT_GE(bps, 0.5 * kStart) << "seed " << seed << " report " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, StpEstimatorRandomLossTest,
                         ::testing::Values(RandomLossCase{"TenPercentSteady", 0.10, 0.2},
                                           RandomLossCase{"TenPercentBursty", 0.10, 0.4},
                                           RandomLossCase{"TwentyPercentSteady", 0.20, 0.2},
                                           RandomLossCase{"TwentyPercentBursty", 0.20, 0.4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reports that account for less than half of what was sent (the stream
// stuck in a queue, nothing said about its loss yet) give no reason to raise
// the estimate; once they account for it again, it grows.
TEST(StpEstimatorTest, AStuckStreamDoesNotRaiseTheEstimate) {
  EstimatorDriver driver(2'000'000);
  int32_t bps = 0;
  for (int i = 0; i < 3; ++i) driver.Report(2'000'000, 0, &bps);
  const int32_t settled = bps;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(driver.Report(bps, 0, &bps, 0.3));
    EXPECT_LE(bps, settled) << "report " << i;
  }
  ASSERT_TRUE(driver.Report(bps, 0, &bps));
  EXPECT_GT(bps, settled);
}

}  // namespace
}  // namespace marl::cast_transfer::stp::testing
