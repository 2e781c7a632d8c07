// The audio bandwidth estimate: the loss trend over twenty reports, the cut
// and raise it drives, the decays on silence and on a long round trip, the
// ceiling from what was sent, the hold by a network-rate indication and the
// congestion shares.
#include <gtest/gtest.h>

#include <algorithm>

#include "nov_aud_bw_estimation.h"

namespace {

using nov::NovAudBwEstimation;

constexpr uint32_t kTop = 1048576;
// An eighth of kTop. The tests expect the estimate to start at kTop and to stay between the two.
constexpr uint32_t kFloor = 131072;

// Loss reports every `step` ms from `t`, loss `first + i * rise` for i < n.
int64_t Reports(NovAudBwEstimation& e, int64_t t, int n, uint32_t first, uint32_t rise, int64_t step = 100) {
  // The returned time is that of the next report, so chained calls keep an even spacing.
  for (int i = 0; i < n; ++i, t += step) e.UpdateLossRate(first + static_cast<uint32_t>(i) * rise, 0, t);
  return t;
}

TEST(NovAudBwEstimation, RisingLossTurnsTheTrendAfterTwentyReportsAndCutsOnce) {
  NovAudBwEstimation e;
  e.UpdateSendBitRate(100000, 0, 0, 500);
  EXPECT_EQ(nov::LOSS_STATUS_INCREASE, e.RcStatus()) << "a normal trend lets the rate rise";

  // Losses 0 to 18, one percentage point more per report, leave the slope one sample short. The
  // two single reports that follow separate the first crossing from the confirmed trend.
  int64_t t = Reports(e, 1000, 19, 0, 1);
  EXPECT_EQ(0, e.LossTrendState()) << "fewer than twenty reports keep the previous slope, 0";
  t = Reports(e, t, 1, 19, 1);
  EXPECT_EQ(0, e.LossTrendState()) << "one report above the threshold is not yet a trend";
  t = Reports(e, t, 1, 20, 1);
  EXPECT_EQ(1, e.LossTrendState());
  // The confirmed trend alone changes nothing yet. The status turns with the next send rate
  // update, and the report after that makes the cut.
  EXPECT_EQ(kTop, e.Target());

  e.UpdateSendBitRate(100000, 0, 0, t);
  EXPECT_EQ(nov::LOSS_STATUS_DECREASE, e.RcStatus());
  // The cut keeps (200 - last loss) / 200 of the estimate; the next report
  // within the round trip + 300 ms cuts nothing.
  t = Reports(e, t + 50, 1, 21, 0);
  // The factor 180 comes from the loss of 20 in the report before, not from the 21 just given; the
  // result is 943718.
  EXPECT_EQ(static_cast<uint32_t>(uint64_t{kTop} * 180 / 200), e.Target());
  Reports(e, t, 1, 22, 0);
  EXPECT_EQ(static_cast<uint32_t>(uint64_t{kTop} * 180 / 200), e.Target());
}

TEST(NovAudBwEstimation, SilenceAndLongRoundTripsDecayByAFifthPerSecond) {
  struct Row {
    const char* name;
    uint32_t rtt;
    int64_t step;
  };
  // Each row sets off one cause alone: the first has long gaps and a short round trip, the second
  // short gaps and a long round trip.
  for (const Row& row : {Row{"six seconds without a loss report", 50, 6000}, Row{"an RTT of 3001 ms", 3001, 1000}}) {
    SCOPED_TRACE(row.name);
    NovAudBwEstimation e;
    nov::ITrptRecvSink::NetAckInfo ack;
    ack._rtt = row.rtt;
    e.UpdateNetqInfo(ack, 0);
    int64_t t = 1000;
    Reports(e, t, 1, 0, 0);
    // The long round trip is known before the first report, so that report already decays the
    // estimate; silence needs an earlier report to be measured from.
    uint32_t want = row.rtt >= 3001 ? static_cast<uint32_t>(0.8 * kTop) : kTop;
    ASSERT_EQ(want, e.Target());
    for (int i = 0; i < 12; ++i) {
      t += row.step;
      Reports(e, t, 1, 0, 0);
      // Truncated at every step like the expected estimate, so that rounding does not add up. Ten
      // factors of 0.8 from kTop reach the floor, hence twelve steps are enough for both rows.
      want = std::max(static_cast<uint32_t>(0.8 * want), kFloor);
      EXPECT_EQ(want, e.Target()) << "step " << i;
    }
    EXPECT_EQ(kFloor, e.Target()) << "never below the floor";
  }
}

TEST(NovAudBwEstimation, CeilingFollowsTheActualSendRateOnceThreeSamplesExist) {
  NovAudBwEstimation e;
  e.UpdateActualSendBandwidth(200000, 0);
  e.UpdateActualSendBandwidth(200000, 500);
  EXPECT_EQ(kTop, e.MaxTarget());
  e.UpdateActualSendBandwidth(500000, 1000);
  // The mean of 200000, 200000 and 500000 is 300000, and the ceiling lies a tenth above it.
  EXPECT_EQ(330000u, e.MaxTarget());
  e.UpdateActualSendBandwidth(50000, 1501);  // the first sample ages out
  // Without the sample from time 0 the mean is 250000, giving 275000; with all four it would be
  // 261250.
  EXPECT_EQ(275000u, e.MaxTarget());
  for (int64_t t = 2000; t < 4000; t += 500) e.UpdateActualSendBandwidth(3000000, t);
  EXPECT_EQ(kTop, e.MaxTarget()) << "never above 1 Mbit/s";
  for (int64_t t = 4000; t < 6000; t += 500) e.UpdateActualSendBandwidth(1000, t);
  EXPECT_EQ(kFloor, e.MaxTarget()) << "never below the floor";
  // The lowered ceiling is seen in the estimate after the next loss report.
  Reports(e, 6000, 1, 0, 0);
  EXPECT_EQ(kFloor, e.Target());
}

TEST(NovAudBwEstimation, NetworkRateIndicationHoldsTheEstimateUntilReleased) {
  NovAudBwEstimation e;
  nov::ITrptRecvSink::NetAckInfo ack;
  ack._rate = 100000;
  e.UpdateNetqInfo(ack, 0);
  e.UpdateNetworkRate(1, 200000, 10);
  EXPECT_TRUE(e.Frozen());
  // 200000 indicated plus 100000 received.
  EXPECT_EQ(300000u, e.Target()) << "the indicated rate over the average receive rate";
  // Thirty reports rising by 5 would turn the trend in the free state, so a state of 0 below shows
  // that the hold keeps them out.
  Reports(e, 1000, 30, 0, 5);
  e.UpdateSendBitRate(900000, 0, 0, 4000);
  EXPECT_EQ(300000u, e.Target()) << "reports and send rates are only recorded";
  EXPECT_EQ(0, e.LossTrendState());
  // A first argument of 1 sets the hold and 2 lifts it.
  e.UpdateNetworkRate(2, 0, 4100);
  EXPECT_FALSE(e.Frozen());

  // A new object, so that the release can only come from the loss report and not from the
  // indication above.
  NovAudBwEstimation f;
  f.UpdateNetworkRate(1, 200000, 10);
  f.UpdateLossRate(85, 85, 100);
  EXPECT_FALSE(f.Frozen()) << "a loss maximum in 80..90 without over-use releases it";
}

TEST(NovAudBwEstimation, CongestionStatusLimitsTheAnswerToAShareOfTheSendRate) {
  NovAudBwEstimation e;
  e.UpdateSendBitRate(300000, 0, 0, 0);  // smoothed: 240000
  EXPECT_EQ(e.Target(), e.GetSendBitRate());
  e.SetNetCongestStatus(1);
  // Two thirds of the smoothed 240000; status 2 leaves one third.
  EXPECT_EQ(160000u, e.GetSendBitRate());
  e.SetNetCongestStatus(2);
  EXPECT_EQ(80000u, e.GetSendBitRate());
  EXPECT_DOUBLE_EQ(2.5, NovAudBwEstimation::LinearFitSlope({{0, 1.0}, {2, 6.0}}));
  // Equal x values leave no spread to divide by, and the slope is 0.
  EXPECT_DOUBLE_EQ(0.0, NovAudBwEstimation::LinearFitSlope({{5, 1.0}, {5, 6.0}}));
}

}  // namespace
