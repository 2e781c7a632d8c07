// The stream transport over the kernel's UDP between two network namespaces
// joined by the loss fixture (real time; runs shortened from a minute to
// what each figure needs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "beamora/testing/fixture.h"
#include "beamora/testing/time_figures.h"
#include "marl/cast_transfer/stp/tests/stp_net_run.h"
#include "marl/cast_transfer/stp/tests/stp_screen_key_frames.h"

namespace marl::cast_transfer::stp::testing {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LinkImpairment;
using beamora::testing::NetLoss;

// Shares of late frames and heal times are figures of real time: in a
// sanitizer build only what does not depend on speed is checked.
using beamora::testing::kTimeFigures;

#define REQUIRE_NET(net, seed)                  \
  std::string why_;                             \
  auto net = NetLoss::Create(seed, &why_);      \
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why_)

std::string Describe(const NetRun& r) {
  const StreamOutcome& o = r.outcome;
  char text[600];
  std::snprintf(text, sizeof text,
                "sent %zu whole %zu late %zu missing %zu loss %.3f retransmissions/loss %.2f goodput ratio %.3f "
                "goodput %.0f bit/s estimate@10s %d @end %d; sender shed %llu repairs skipped %llu; receiver "
                "dropped %llu nacks %llu plis %llu rejected %llu",
                o.sent, o.whole, o.late, o.missing, o.lossRate, o.retransmissionsPerLoss, o.goodputRatio,
                o.goodputBps, o.EstimateAt(10000), o.estimates.empty() ? 0 : o.estimates.rbegin()->second,
                static_cast<unsigned long long>(r.sender.framesShed),
                static_cast<unsigned long long>(r.sender.repairsSkipped),
                static_cast<unsigned long long>(r.receiver.framesDropped),
                static_cast<unsigned long long>(r.receiver.nacksSent),
                static_cast<unsigned long long>(r.receiver.plisSent),
                static_cast<unsigned long long>(r.receiver.rejectedDatagrams));
  return text;
}

// One link per row: random loss on a 20 +- 5 ms path, or a tbf bottleneck
// of 50 ms latency (with its default bucket a 60 ms queue in all, with a
// 16 KB bucket 94 ms); SRTP on; the sender's encoder follows the estimate up
// to `offeredBps`. Goals are shares of the frames sent from `countFromMs`
// on.
struct LinkRow {
  const char* name;
  double loss;
  bool reorder;
  int64_t rateBps;  // bottleneck; 0: none
  int32_t startBps;
  int64_t offeredBps;
  std::chrono::milliseconds duration;
  int64_t countFromMs;
  double onTime;            // share whole within 400 ms, at least
  double decodable;         // share decodable, at least
  double repairsPerLoss;    // resends per packet the path lost, at most
  int64_t p99Ms;            // delay of 99 % of the frames from kSteadyFromMs, at most; 0: unchecked
  int64_t keyIntervalMs = 0;   // periodic key frames; 0: only on request
  int64_t lateMs = 400;        // on time: whole within this of capture
  bool follow = true;          // the encoder follows the estimate, else keeps offeredBps
  double repairShare = 0;      // repairs per media packet sent, at most; 0: unchecked
  int64_t bucketBytes = 0;     // of the bottleneck; 0: the fixture's default
  double decodableOnTime = 0;  // share decodable and on time, at least
  double useful = 0;           // of the frames delivered, the share decodable, at least
  // From the first frame sent to the first decodable one delivered, at most;
  // 0: unchecked.
  int64_t firstPictureMs = 0;
  // From kSteadyFromMs on, frames in a row not seen in time, at most; -1:
  // unchecked.
  int lateRun = -1;
};

// The delay figure is the path's, after the start: the first key frame
// (four delta frames) leaves at the start rate and the frames behind it
// wait, 50-120 ms for the first 300 ms, and of 900 frames those alone are
// the slowest 1 %. They are judged by the on-time share.
constexpr int64_t kSteadyFromMs = 1000;

class StpNetLinkTest : public ::testing::TestWithParam<LinkRow> {};

TEST_P(StpNetLinkTest, FramesArriveOnTimeAndTheEstimateFollowsThePath) {
  const LinkRow& c = GetParam();
  REQUIRE_NET(net, 31);
  net->SetBoth(LinkImpairment{.loss = c.loss, .delay = 20ms, .jitter = 5ms, .reorder = c.reorder});
  if (c.rateBps > 0) {
    ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, c.rateBps, 50ms, &why_, c.bucketBytes)) << why_;
  }
  StpConfig config;
  config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
  config.startBps = c.startBps;
  const NetRun run = RunStreamOverNet(*net, config,
                                      {.offeredBps = c.offeredBps, .followEstimate = c.follow,
                                       .keyIntervalMs = c.keyIntervalMs, .lateMs = c.lateMs},
                                      c.duration);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const StreamOutcome& o = run.outcome;
  std::printf("figures %s: %s on time %.4f (from %lld ms) decodable %.4f decodable on time %.4f of delivered %.4f "
              "key frames from 5 s: nine in ten within %lld ms, all %lld ms; p50 %lld ms p99 %lld ms (from %lld ms: "
              "%lld ms)\n",
              c.name, Describe(run).c_str(), o.OnTimeShare(c.countFromMs), static_cast<long long>(c.countFromMs),
              o.DecodableShare(c.countFromMs), o.DecodableOnTimeShare(c.countFromMs), o.UsefulShare(c.countFromMs),
              static_cast<long long>(o.KeyDelayPercentile(0.9, 5000)),
              static_cast<long long>(o.KeyDelayPercentile(1.0, 5000)), static_cast<long long>(o.DelayPercentile(0.5)),
              static_cast<long long>(o.DelayPercentile(0.99)), static_cast<long long>(kSteadyFromMs),
              static_cast<long long>(o.DelayPercentile(0.99, kSteadyFromMs)));
  const auto [lateRun, lateRunMs] = o.LongestLateRun(kSteadyFromMs);
  std::printf("figures %s: first picture %lld ms; longest run not in time from %lld ms: %zu frames at %lld ms\n",
              c.name, static_cast<long long>(o.FirstPictureMs()), static_cast<long long>(kSteadyFromMs), lateRun,
              static_cast<long long>(lateRunMs));
  if (c.rateBps > 0) {
    // After the start's verdict: the highest estimate, the lowest within 3 s
    // after it, and when it is back at 0.83 of the path after that.
    std::pair<int64_t, int32_t> top{0, 0}, low{0, std::numeric_limits<int32_t>::max()};
    for (const auto& [ms, bps] : o.estimates) {
      if (ms >= 500 && bps > top.second) top = {ms, bps};
    }
    for (auto it = o.estimates.lower_bound(top.first); it != o.estimates.end() && it->first < top.first + 3000; ++it) {
      if (it->second < low.second) low = *it;
    }
    int64_t backMs = -1;
    for (auto it = o.estimates.lower_bound(low.first); it != o.estimates.end() && backMs < 0; ++it) {
      if (it->second >= 0.83 * static_cast<double>(c.rateBps)) backMs = it->first;
    }
    std::printf("figures %s: estimate from 500 ms highest %d at %lld ms, lowest within 3 s after %d at %lld ms, "
                "back at 0.83 of the path at %lld ms\n",
                c.name, top.second, static_cast<long long>(top.first), low.second, static_cast<long long>(low.first),
                static_cast<long long>(backMs));
  }
  // An encoder that keeps its rate: when it was asked for key frames, and
  // the first request made while the key frame that answered the one
  // before was still on its way (at the start it waits behind the frames
  // the start held): there is none.
  if (!c.follow) {
    const int64_t askedEarly = o.RequestBeforeKeyArrived(o.keyRequestsMs);
    std::string asked;
    for (size_t i = 0; i < o.keyRequestsMs.size() && i < 8; ++i) asked += " " + std::to_string(o.keyRequestsMs[i]);
    std::printf("figures %s: %zu key frames asked for, the first at%s ms; asked while the last was on its way: %lld\n",
                c.name, o.keyRequestsMs.size(), asked.c_str(), static_cast<long long>(askedEarly));
  }
  SCOPED_TRACE(Describe(run));
  if (!c.follow) EXPECT_EQ(o.RequestBeforeKeyArrived(o.keyRequestsMs), -1) << "asked again while the last was on its way";
  ASSERT_GT(o.estimates.size(), 10u);
  if (c.repairShare > 0) {
    EXPECT_LE(static_cast<double>(run.sender.retransmissions), c.repairShare * static_cast<double>(run.sender.packetsSent));
  }
  if (c.rateBps > 0) {
    // The delivered rate is at most the bottleneck's: from 5 s on the
    // estimate stays within 1.1 times it, and never runs away.
    for (const auto& [ms, bps] : o.estimates) {
      EXPECT_LE(bps, 2 * c.rateBps) << "at " << ms << " ms";
      if (ms > 2000) {
        EXPECT_LE(bps, 1.2 * static_cast<double>(c.rateBps)) << "at " << ms << " ms";
      }
      if (ms >= 5000) {
        EXPECT_LE(bps, 1.1 * static_cast<double>(c.rateBps)) << "at " << ms << " ms";
      }
    }
  } else {
    // Loss that does not come from the rate never collapses the estimate
    // (it may sink some while the baseline is learnt, and on a loaded
    // machine the threads' scheduling delay reads as queueing for a while:
    // runs beside a build sank to 0.38 of the start at 20 % loss, idle ones
    // stay above 0.5; 0.7 is held on simulated time, StpLossTest).
    for (const auto& [ms, bps] : o.estimates) EXPECT_GE(bps, 0.25 * c.startBps) << "at " << ms << " ms";
    EXPECT_EQ(o.unhealed, 0u);
    if (c.loss > 0) {
      EXPECT_LE(o.retransmissionsPerLoss, c.repairsPerLoss);
    }
  }
  if (!kTimeFigures) return;
  EXPECT_GE(o.OnTimeShare(c.countFromMs), c.onTime);
  EXPECT_GE(o.DecodableShare(c.countFromMs), c.decodable);
  EXPECT_GE(o.DecodableOnTimeShare(c.countFromMs), c.decodableOnTime);
  EXPECT_GE(o.UsefulShare(c.countFromMs), c.useful);
  if (c.p99Ms > 0) {
    EXPECT_LE(o.DelayPercentile(0.99, kSteadyFromMs), c.p99Ms);
  }
  if (c.firstPictureMs > 0) {
    EXPECT_GE(o.FirstPictureMs(), 0);
    EXPECT_LE(o.FirstPictureMs(), c.firstPictureMs);
  }
  if (c.lateRun >= 0) {
    EXPECT_LE(lateRun, static_cast<size_t>(c.lateRun)) << "from " << lateRunMs << " ms";
  }
  if (c.loss >= 0.20) {
    // Key frames only on request: a drop is healed within a second (the 90 %
    // rule is held on simulated time, StpKeyFrameTest); here only a collapse
    // of the healing fails.
    const auto within = std::count_if(o.keyDelaysMs.begin(), o.keyDelaysMs.end(), [](int64_t d) { return d <= 1000; });
    EXPECT_GE(static_cast<double>(within), 0.4 * static_cast<double>(o.keyDelaysMs.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, StpNetLinkTest,
    ::testing::Values(
        LinkRow{"Clean", 0.0, true, 0, 2'000'000, 2'000'000, 30s, 0, 1.0, 1.0, 0, 60},
        LinkRow{"OnePercent", 0.01, true, 0, 2'000'000, 2'000'000, 8s, 0, 0.95, 0, 1.3, 0},
        LinkRow{"FivePercent", 0.05, true, 0, 2'000'000, 2'000'000, 8s, 0, 0.95, 0, 1.3, 0},
        // Each frame given up at its deadline costs the frames up to the
        // next key frame, and a loaded machine's scheduling gives up more
        // of them (runs beside a build at 20 %: 5-16 of 900, decodable
        // 0.94-0.99; idle: 1; at 10 %: 3, decodable 0.988). The shares are
        // held on simulated time (StpLossTest); here a collapse fails.
        LinkRow{"TenPercent", 0.10, true, 0, 2'000'000, 2'000'000, 30s, 0, 0.98, 0.95, 1.3, 0},
        LinkRow{"TwentyPercent", 0.20, true, 0, 2'000'000, 2'000'000, 30s, 0, 0.97, 0.90, 2.2, 0},
        LinkRow{"BottleneckStartBelow", 0.0, false, 3'000'000, 2'000'000, 50'000'000, 30s, 0, 0.85, 0, 0, 0, 0, 400,
                true, 0, 0, 0, 0, 500, 4},
        // Started above the path on the 60 ms queue and the 94 ms one: the
        // first key frame (83 KB) would overflow the queue at the start's
        // rate; it leaves at a path's default rate, the first picture comes
        // within half a second (216-253 ms), and the estimate, held under
        // the rate the start measured, nears the path in probe steps with no
        // run of late frames after the first second (what the start above
        // costs is all in its first second).
        LinkRow{"BottleneckStartAbove", 0.0, false, 3'000'000, 5'000'000, 50'000'000, 30s, 0, 0.85, 0, 0, 0, 0, 400,
                true, 0, 0, 0, 0, 500, 4},
        LinkRow{"BottleneckStartAbove94ms", 0.0, false, 3'000'000, 5'000'000, 50'000'000, 30s, 0, 0.85, 0, 0, 0, 0,
                400, true, 0, 16384, 0, 0, 500, 4},
        // A key frame every 2 s, on time within 200 ms, counted from 1 s
        // (0.92 is held on simulated time and in the benchmark's minute
        // runs; here a collapse fails: 24 runs of 20 s, four at a time,
        // gave 0.94-0.99 and once 0.86, and a cold CI run 0.898), on the
        // 60 ms queue and the 94 ms one.
        LinkRow{"BottleneckKeyFramesStartAbove", 0.0, false, 3'000'000, 5'000'000, 20'000'000, 20s, 1000, 0.8, 0,
                0, 0, 2000, 200, true, 0, 0, 0.8},
        LinkRow{"BottleneckKeyFramesStartBelow", 0.0, false, 3'000'000, 2'000'000, 20'000'000, 20s, 1000, 0.8, 0,
                0, 0, 2000, 200, true, 0, 0, 0.8},
        LinkRow{"BottleneckKeyFramesStartAbove94ms", 0.0, false, 3'000'000, 5'000'000, 20'000'000, 20s, 1000, 0.8, 0,
                0, 0, 2000, 200, true, 0, 16384, 0.8},
        LinkRow{"BottleneckKeyFramesStartBelow94ms", 0.0, false, 3'000'000, 2'000'000, 20'000'000, 20s, 1000, 0.8, 0,
                0, 0, 2000, 200, true, 0, 16384, 0.8},
        // An encoder that keeps 5.6 Mbit/s, almost twice the path: the
        // sender drops whole frames from the end of each group, so that
        // what arrives can be decoded; its repairs and the estimate stay
        // near the path. A key frame (0.75 Mbit, 250 ms at the path's rate)
        // goes ahead of every delta frame of its group, so none is
        // decodable within 200 ms; the shares decodable at all and of those
        // delivered are held on simulated time (StpKeyFrameBottleneckTest);
        // here a collapse fails. Its start above the path costs the first
        // seconds: 40 s, so that they do not rule the share.
        LinkRow{"BottleneckFixedRate", 0.0, false, 3'000'000, 5'000'000, 5'600'000, 40s, 1000, 0, 0.03, 0, 0, 2000,
                200, false, 0.3, 0, 0, 0.8},
        LinkRow{"BottleneckFixedRate94ms", 0.0, false, 3'000'000, 5'000'000, 5'600'000, 40s, 1000, 0, 0.03, 0, 0,
                2000, 200, false, 0.3, 16384, 0, 0.8}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3 Mbit/s tbf bottleneck (100 ms queue) and 20 ms each way; the stream
// follows the estimate.
TEST(StpNetBottleneckTest, EstimateSettlesUnderTheBottleneck) {
  REQUIRE_NET(net, 32);
  constexpr int64_t kRate = 3'000'000;
  net->SetBoth(LinkImpairment{.delay = 20ms, .jitter = 5ms});
  ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, kRate, 100ms, &why_)) << why_;
  StpConfig config;
  config.allowUnprotected = true;
  const NetRun run = RunStreamOverNet(*net, config, {.offeredBps = 20'000'000, .followEstimate = true}, 25s);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const StreamOutcome& o = run.outcome;
  std::printf("figures bottleneck: %s\n", Describe(run).c_str());
  SCOPED_TRACE(Describe(run));
  size_t inBand = 0, counted = 0;
  for (const auto& [ms, bps] : o.estimates) {
    if (ms < 10000) continue;
    ++counted;
    inBand += bps >= 0.8 * kRate && bps <= 1.0 * kRate;
  }
  ASSERT_GT(counted, 10u);
  if (!kTimeFigures) return;
  EXPECT_GE(static_cast<double>(inBand), 0.9 * static_cast<double>(counted)) << "estimates from 10 s on in 0.8-1.0";
  // The share of late frames (2 % at most) is held on simulated time
  // (StpBottleneckTest); on a shared machine's real time it is reported,
  // and only a collapse fails (loaded runs gave 0.43-0.9 of the rate).
  EXPECT_GE(o.goodputBps, 0.25 * kRate);
}

// Ten starts at 10 % loss with reordering: the first key frame arrives.
TEST(StpNetStartTest, FirstKeyFrameSurvivesTenStarts) {
  REQUIRE_NET(net, 33);
  net->SetBoth(LinkImpairment{.loss = 0.10, .delay = 20ms, .jitter = 5ms, .reorder = true});
  StpConfig config;
  config.allowUnprotected = true;
  // Repairs, not the give-up time, are under test: a loaded machine's
  // scheduling delay must not run the key frame out of time.
  config.frameTimeoutMs = 1000;
  int survived = 0;
  for (int start = 0; start < 10; ++start) {
    const NetRun run = RunStreamOverNet(*net, config, {.offeredBps = 2'000'000, .keyScale = 8}, 600ms, 1000ms);
    ASSERT_TRUE(run.error.empty()) << run.error;
    survived += run.outcome.firstDelivered ? 1 : 0;
  }
  EXPECT_EQ(survived, 10);
}

// The start of a share with the encoder's real first key frame (or the
// stream model's, four delta frames at the start's rate), a short run each:
// on a fast path (2 ms each way) the first picture comes within 1.1 times
// what a key frame sent within the 100 ms drain of a backlog shows; behind
// a 3 Mbit/s bottleneck (the 60 ms queue) within the key frame's time on
// the path and 300 ms, the first key frame is never given up, and the
// picture then moves: for a second after it (the frames queued behind the
// key frame) none lost for good, no stand-still over 300 ms; behind the
// 94 ms queue (16 KB bucket) too. (Runs of 10 % loss at 20 ms each way gave
// 192-257 ms.) With an outage of the link both ways (key frames only on
// request, the real one each time), cut 2, 8 or 9 s after the start, with
// the 1080p window's key frame and the 4K editor's: the picture is back
// within the outage, the key frame's time on the path and 300 ms, and then
// moves (nothing sent after its return lost for good, no stand-still over
// 300 ms: no second freeze); no key frame is asked for while the one asked
// for before is still on its way.
struct StartRow {
  const char* name;
  Screen screen;
  int width;   // 0: the stream model's key frame
  int height;
  int32_t startBps;
  std::chrono::milliseconds delay;
  std::chrono::milliseconds jitter;
  double loss;
  int64_t rateBps;  // bottleneck; 0: none
  int64_t bucketBytes = 0;
  int64_t outageAtMs = 0;  // the link cut both ways for kOutageMs from then; 0: none
};

class StpNetStartRowTest : public ::testing::TestWithParam<StartRow> {};

// What a backlog sent within the 100 ms drain shows on a path without a
// bottleneck: its last packet leaves 100 ms after the key frame was queued.
constexpr int64_t kDrainShowsMs = 100;
// Beyond the physical floor behind a bottleneck: the key frame's time on the
// path and its delay.
constexpr int64_t kBottleneckAllowanceMs = 300;
constexpr int64_t kStartRunMs = 4000;
constexpr int64_t kOutageMs = 500;
// An outage row runs on this long after the picture's goal: a second freeze
// follows the key frame's crossing within it.
constexpr int64_t kAfterOutageMs = 1000;

TEST_P(StpNetStartRowTest, FirstPictureComesAsTheFloorAllowsAndThePictureMoves) {
  const StartRow& c = GetParam();
  StreamOptions options{.offeredBps = 20'000'000, .followEstimate = true};
  if (c.width > 0) {
    options.keyFrame = ScreenKeyFrame(c.screen, c.width, c.height, c.startBps);
    ASSERT_TRUE(options.keyFrame) << "the encoder made no key frame";
  }
  const double keyBytes = options.keyFrame ? static_cast<double>(options.keyFrame->size())
                                           : options.keyScale * c.startBps / 8.0 / options.fps;
  REQUIRE_NET(net, 34);
  net->SetBoth(LinkImpairment{.loss = c.loss, .delay = c.delay, .jitter = c.jitter});
  if (c.rateBps > 0) {
    ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, c.rateBps, 50ms, &why_, c.bucketBytes)) << why_;
  }
  StpConfig config;
  config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
  config.startBps = c.startBps;
  const int64_t outageGoalMs =
      c.outageAtMs > 0 && c.rateBps > 0
          ? kOutageMs + static_cast<int64_t>(keyBytes * 8000.0 / static_cast<double>(c.rateBps)) + kBottleneckAllowanceMs
          : 0;
  const int64_t runMs = std::max(kStartRunMs, c.outageAtMs > 0 ? c.outageAtMs + outageGoalMs + kAfterOutageMs : 0);
  const LinkImpairment link{.loss = c.loss, .delay = c.delay, .jitter = c.jitter};
  auto cutLink = [&, state = 0](int64_t ms) mutable {
    if (c.outageAtMs <= 0 || state == 2 || ms < c.outageAtMs + (state == 1 ? kOutageMs : 0)) return;
    LinkImpairment cut = link;
    cut.cut = state == 0;
    net->SetBoth(cut);
    ++state;
  };
  const NetRun run = RunStreamOverNet(*net, config, options, std::chrono::milliseconds(runMs),
                                      std::chrono::milliseconds(1500), cutLink);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const StreamOutcome& o = run.outcome;
  const int64_t oneWayMs = (c.delay + c.jitter).count();
  int64_t goalMs = static_cast<int64_t>(1.1 * static_cast<double>(kDrainShowsMs + oneWayMs));
  if (c.rateBps > 0) {
    goalMs = static_cast<int64_t>(keyBytes * 8000.0 / static_cast<double>(c.rateBps)) + kBottleneckAllowanceMs + oneWayMs;
  }
  // The second after the first picture; with an outage, frames sent up to
  // 400 ms before the cut (those after may be on their way as it begins).
  int64_t untilMs = std::max<int64_t>(0, o.FirstPictureMs()) + 1000;
  if (c.outageAtMs > 0) untilMs = std::min(untilMs, c.outageAtMs - 400);
  // The outage's stand-still: from the last picture shown before the link
  // came back to the first after (the picture back); after that, the
  // longest stand-still and the frames sent that are never decodable.
  int64_t outageStillMs = 0, backMs = -1;
  if (c.outageAtMs > 0) {
    int64_t shown = -1;
    for (const StreamOutcome::FrameResult& f : o.frames) {
      if (!f.decodable) continue;
      const int64_t at = std::max(shown, f.sentMs + f.delayMs);
      if (backMs < 0 && shown >= 0 && at > c.outageAtMs + kOutageMs) {
        outageStillMs = at - shown;
        backMs = at;
      }
      shown = at;
    }
  }
  const int64_t afterBackStillMs = backMs >= 0 ? o.LongestStandStillMs(runMs, backMs) : 0;
  const auto lostAfterBack = backMs < 0 ? 0 : std::count_if(o.frames.begin(), o.frames.end(), [&](const StreamOutcome::FrameResult& f) {
    return f.sentMs >= backMs && !f.decodable;
  });
  std::printf("figures start %s: key frame %.0f bytes, first picture %lld ms (goal %lld), first key frame %s, lost "
              "after it %zu, longest stand-still %lld ms, after the outage %lld ms (goal %lld); %s\n",
              c.name, keyBytes, static_cast<long long>(o.FirstPictureMs()), static_cast<long long>(goalMs),
              !o.frames.empty() && o.frames.front().decodable ? "whole" : "given up", o.LostAfterFirstPicture(untilMs),
              static_cast<long long>(o.LongestStandStillMs(untilMs)), static_cast<long long>(outageStillMs),
              static_cast<long long>(outageGoalMs), Describe(run).c_str());
  std::string asked;
  for (int64_t r : o.keyRequestsMs) asked += " " + std::to_string(r);
  const int64_t askedEarly = o.RequestBeforeKeyArrived(o.keyRequestsMs);
  if (c.outageAtMs > 0) {
    std::printf("figures start %s: cut at %lld ms, picture back at %lld ms, then longest stand-still %lld ms, lost "
                "for good %zu; key frames asked for at%s ms (asked while the last was on its way: %lld)\n",
                c.name, static_cast<long long>(c.outageAtMs), static_cast<long long>(backMs),
                static_cast<long long>(afterBackStillMs), static_cast<size_t>(lostAfterBack), asked.c_str(),
                static_cast<long long>(askedEarly));
  }
  int32_t firstSecondBps = 0;  // the highest rate the encoder was told in the first second
  for (auto it = o.estimates.begin(); it != o.estimates.end() && it->first < 1000; ++it) {
    firstSecondBps = std::max(firstSecondBps, it->second);
  }
  // Frames sent from 1 s on never decodable (but those sent into the outage
  // or in flight as it began).
  const auto lostLater = std::count_if(o.frames.begin(), o.frames.end(), [&](const StreamOutcome::FrameResult& f) {
    const bool inOutage = c.outageAtMs > 0 && f.sentMs >= c.outageAtMs - 200 && f.sentMs < c.outageAtMs + kOutageMs;
    return f.sentMs >= 1000 && !f.decodable && !inOutage;
  });
  std::printf("figures start %s: the encoder's highest rate in the first second %d bit/s, lost for good from 1 s "
              "%zu\n",
              c.name, firstSecondBps, static_cast<size_t>(lostLater));
  SCOPED_TRACE(Describe(run));
  ASSERT_FALSE(o.frames.empty());
  EXPECT_TRUE(o.frames.front().decodable) << "the first key frame was given up";
  if (c.loss == 0) {
    EXPECT_EQ(o.LostAfterFirstPicture(untilMs), 0u);
  }
  if (!kTimeFigures) return;
  EXPECT_GE(o.FirstPictureMs(), 0);
  EXPECT_LE(o.FirstPictureMs(), goalMs);
  if (c.rateBps > 0) {
    EXPECT_LE(o.LongestStandStillMs(untilMs), 300);
  }
  if (c.outageAtMs > 0) {
    EXPECT_LE(outageStillMs, outageGoalMs);
    EXPECT_GE(backMs, 0) << "the picture never came back";
    EXPECT_LE(afterBackStillMs, 300) << "a second freeze";
    EXPECT_EQ(lostAfterBack, 0) << "frames lost for good after the picture was back";
    // One key frame answers the outage; another is asked for only once it
    // could have arrived (before, they came in pairs 300 ms apart: 4-5).
    EXPECT_LE(run.receiver.plisSent, 2u);
    EXPECT_EQ(askedEarly, -1) << "a key frame asked for while the last was on its way; asked at" << asked;
  }
}

constexpr int32_t kRoomStartBps = 8'390'000;

INSTANTIATE_TEST_SUITE_P(
    Starts, StpNetStartRowTest,
    ::testing::Values(
        StartRow{"FastModel", Screen::kEditor, 0, 0, 5'000'000, 2ms, 0ms, 0, 0},
        StartRow{"Fast1080pEditorAt2M", Screen::kEditor, 1920, 1080, 2'000'000, 2ms, 0ms, 0, 0},
        StartRow{"Fast1080pWindowAt5M", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 2ms, 0ms, 0, 0},
        StartRow{"Fast1080pWallpaperAtRoomRate", Screen::kWallpaper, 1920, 1080, kRoomStartBps, 2ms, 0ms, 0, 0},
        StartRow{"Fast4kTextAt2M", Screen::kTextPage, 3840, 2160, 2'000'000, 2ms, 0ms, 0, 0},
        StartRow{"Fast4kEditorAt5M", Screen::kEditor, 3840, 2160, 5'000'000, 2ms, 0ms, 0, 0},
        StartRow{"Fast4kWallpaperAtRoomRate", Screen::kWallpaper, 3840, 2160, kRoomStartBps, 2ms, 0ms, 0, 0},
        StartRow{"Bottleneck1080pWindowAt2M", Screen::kWindowOverWallpaper, 1920, 1080, 2'000'000, 20ms, 5ms, 0,
                 3'000'000},
        StartRow{"Bottleneck1080pWindowAt5M", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 20ms, 5ms, 0,
                 3'000'000},
        StartRow{"Bottleneck1080pEditorAtRoomRate", Screen::kEditor, 1920, 1080, kRoomStartBps, 20ms, 5ms, 0,
                 3'000'000},
        StartRow{"Bottleneck4kEditorAt5M", Screen::kEditor, 3840, 2160, 5'000'000, 20ms, 5ms, 0, 3'000'000},
        StartRow{"Bottleneck94ms1080pWindowAt5M", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 20ms, 5ms, 0,
                 3'000'000, 16384},
        StartRow{"Bottleneck94ms1080pEditorAtRoomRate", Screen::kEditor, 1920, 1080, kRoomStartBps, 20ms, 5ms, 0,
                 3'000'000, 16384},
        StartRow{"Bottleneck94ms4kEditorAt5M", Screen::kEditor, 3840, 2160, 5'000'000, 20ms, 5ms, 0, 3'000'000, 16384},
        StartRow{"Bottleneck94ms1080pWindowAt5MOutage", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 20ms, 5ms,
                 0, 3'000'000, 16384, 2000},
        StartRow{"Bottleneck94ms1080pWindowAt5MOutageAt8s", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 20ms,
                 5ms, 0, 3'000'000, 16384, 8000},
        StartRow{"Bottleneck94ms1080pWindowAt5MOutageAt9s", Screen::kWindowOverWallpaper, 1920, 1080, 5'000'000, 20ms,
                 5ms, 0, 3'000'000, 16384, 9000},
        StartRow{"Bottleneck94ms4kEditorAt5MOutage", Screen::kEditor, 3840, 2160, 5'000'000, 20ms, 5ms, 0, 3'000'000,
                 16384, 2000},
        StartRow{"Bottleneck94ms4kEditorAt5MOutageAt8s", Screen::kEditor, 3840, 2160, 5'000'000, 20ms, 5ms, 0,
                 3'000'000, 16384, 8000},
        StartRow{"Bottleneck94ms4kEditorAt5MOutageAt9s", Screen::kEditor, 3840, 2160, 5'000'000, 20ms, 5ms, 0,
                 3'000'000, 16384, 9000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::cast_transfer::stp::testing
