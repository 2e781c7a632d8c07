// The stream transport over the kernel's UDP between two network namespaces
// joined by the loss fixture (real time; runs shortened from a minute to
// what each figure needs).
#include <gtest/gtest.h>

#include <cstdio>

#include "beamora/testing/fixture.h"
#include "marl/cast_transfer/stp/tests/stp_net_run.h"

namespace marl::cast_transfer::stp::testing {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LinkImpairment;
using beamora::testing::NetLoss;

// Shares of late frames and heal times are figures of real time: a
// sanitizer build runs the same paths several times slower, so there only
// what does not depend on speed is checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimeFigures = false;
#else
constexpr bool kTimeFigures = true;
#endif

#define REQUIRE_NET(net, seed)                  \
  std::string why_;                             \
  auto net = NetLoss::Create(seed, &why_);      \
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why_)

std::string Describe(const NetRun& r) {
  const StreamOutcome& o = r.outcome;
  char text[400];
  std::snprintf(text, sizeof text,
                "sent %zu whole %zu late %zu missing %zu loss %.3f retransmissions/loss %.2f goodput ratio %.3f "
                "goodput %.0f bit/s estimate@10s %d @end %d",
                o.sent, o.whole, o.late, o.missing, o.lossRate, o.retransmissionsPerLoss, o.goodputRatio,
                o.goodputBps, o.EstimateAt(10000), o.estimates.empty() ? 0 : o.estimates.rbegin()->second);
  return text;
}

struct NetLossCase {
  const char* name;
  double loss;
  std::chrono::milliseconds duration;
};

class StpNetLossTest : public ::testing::TestWithParam<NetLossCase> {};

// 20 ms +- 5 ms each way with reordering, 2 Mbit/s offered.
TEST_P(StpNetLossTest, RepairsEachLossAboutOnceAndKeepsTheEstimate) {
  const NetLossCase& c = GetParam();
  REQUIRE_NET(net, 31);
  net->SetBoth(LinkImpairment{.loss = c.loss, .delay = 20ms, .jitter = 5ms, .reorder = true});
  StpConfig config;
  config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
  const NetRun run = RunStreamOverNet(*net, config, {.offeredBps = 2'000'000}, c.duration);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const StreamOutcome& o = run.outcome;
  std::printf("figures %s: %s\n", c.name, Describe(run).c_str());
  SCOPED_TRACE(Describe(run));
  EXPECT_LE(o.retransmissionsPerLoss, 1.3);
  for (const auto& [ms, bps] : o.estimates) EXPECT_GE(bps, 0.7 * 2'000'000) << "at " << ms << " ms";
  EXPECT_EQ(o.unhealed, 0u);
  if (!kTimeFigures) return;
  if (c.loss <= 0.10) {
    EXPECT_GE(static_cast<double>(o.whole - o.late), 0.95 * static_cast<double>(o.sent));
  }
  if (c.loss >= 0.20) {
    // Key frames only on request: a drop is healed within a second. The 90 %
    // rule is held on simulated time (StpKeyFrameTest); on real time, with
    // some 40 random drops a run and a lost key frame delaying every drop
    // before it, runs on a loaded machine give 0.55-0.9: only a collapse fails.
    const auto within = std::count_if(o.keyDelaysMs.begin(), o.keyDelaysMs.end(), [](int64_t d) { return d <= 1000; });
    std::printf("healed within a second: %zd of %zu\n", static_cast<ptrdiff_t>(within), o.keyDelaysMs.size());
    EXPECT_GE(static_cast<double>(within), 0.4 * static_cast<double>(o.keyDelaysMs.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, StpNetLossTest,
                         ::testing::Values(NetLossCase{"OnePercent", 0.01, 8s}, NetLossCase{"FivePercent", 0.05, 8s},
                                           NetLossCase{"TenPercent", 0.10, 20s},
                                           NetLossCase{"TwentyPercent", 0.20, 15s}),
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

}  // namespace
}  // namespace marl::cast_transfer::stp::testing
