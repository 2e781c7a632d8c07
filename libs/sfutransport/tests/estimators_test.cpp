// The delay-trend detector and the link-capacity estimate: tables of their
// rules, the detector driven by arrival patterns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "link_capacity_estimator.h"
#include "trendline_estimator.h"

namespace {

using nov::NET_STATUS_NORMAL;
using nov::NET_STATUS_OVERUSE;
using nov::NET_STATUS_UNDERUSE;

TEST(TrendlineEstimator, LinearFitSlope) {
  struct Row {
    std::deque<std::pair<double, double>> samples;
    double slope;
    double intercept;
  };
  const std::vector<Row> rows = {
      {{}, 0, 0},
      {{{0, 1}}, 0, 0},
      {{{0, 1}, {1, 3}}, 2, 1},
      {{{0, 0}, {1, 2}, {2, 4}}, 2, 0},
      {{{1, 5}, {1, 7}}, 0, 0},
      {{{0, 4}, {2, 3}, {4, 2}}, -0.5, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.samples.size());
    double intercept = -1;
    EXPECT_DOUBLE_EQ(row.slope, nov::TrendlineEstimator::LinearFitSlope(row.samples, intercept));
    EXPECT_DOUBLE_EQ(row.intercept, intercept);
  }
}

TEST(TrendlineEstimator, EvenSpacingStaysNormalAndTheThresholdSettlesAtItsFloor) {
  nov::TrendlineEstimator t;
  long long now = 1000;
  for (int i = 0; i < 2; ++i, now += 20) t.Update(20, 20, now);
  EXPECT_DOUBLE_EQ(12.5, t.Threshold()) << "the first adaptation spans no time";
  t.Update(20, 20, now);
  // 12.5 + 0.039 * (0 - 12.5) * 20 is below the floor.
  EXPECT_DOUBLE_EQ(6.0, t.Threshold());
  for (int i = 0; i < 100; ++i, now += 20) {
    t.Update(20, 20, now);
    EXPECT_EQ(NET_STATUS_NORMAL, t.GetNetStatus());
  }
  EXPECT_DOUBLE_EQ(0.0, t.ModifiedTrend());
}

TEST(TrendlineEstimator, NoSlopeBeforeTwentySamples) {
  nov::TrendlineEstimator t;
  long long now = 0;
  for (int i = 1; i < 20; ++i, now += 30) {
    t.Update(30, 20, now);
    EXPECT_DOUBLE_EQ(0.0, t.ModifiedTrend()) << "sample " << i;
  }
  t.Update(30, 20, now);
  EXPECT_GT(t.ModifiedTrend(), 0.0);
}

// Growing delays: the detector reports over-use once the trend has stayed over
// the threshold for more than 100 ms and on two samples in a row, and is not
// falling; the threshold does not move while the trend is far above it.
TEST(TrendlineEstimator, GrowingDelayIsOveruseOnlyAfterTheOveruseTime) {
  struct Row {
    int recv;
    int send;
    int needed;  // consecutive samples above the threshold before over-use
  };
  bool heldFar = false;
  for (const Row& row : {Row{30, 20, 6}, Row{60, 40, 4}, Row{45, 5, 21}}) {
    SCOPED_TRACE(::testing::Message() << row.recv << "/" << row.send);
    nov::TrendlineEstimator t;
    long long now = 0;
    int above = 0;
    bool overused = false;
    for (int i = 0; i < 200 && !overused; ++i, now += row.recv) {
      const double before = t.Threshold();
      t.Update(row.recv, row.send, now);
      above = t.ModifiedTrend() > before ? above + 1 : 0;
      if (t.ModifiedTrend() > before + 15) {
        EXPECT_DOUBLE_EQ(before, t.Threshold());
        heldFar = true;
      }
      if (t.GetNetStatus() == NET_STATUS_OVERUSE) {
        overused = true;
        EXPECT_GE(above, row.needed);
      }
    }
    EXPECT_TRUE(overused);
  }
  EXPECT_TRUE(heldFar) << "some row's trend ran far above the threshold";
}

TEST(TrendlineEstimator, ShrinkingDelayIsUnderuse) {
  nov::TrendlineEstimator t;
  long long now = 0;
  for (int i = 0; i < 40; ++i, now += 10) t.Update(10, 20, now);
  EXPECT_EQ(NET_STATUS_UNDERUSE, t.GetNetStatus());
  for (int i = 0; i < 80; ++i, now += 20) t.Update(20, 20, now);
  EXPECT_EQ(NET_STATUS_NORMAL, t.GetNetStatus()) << "back to even spacing";
}

// A peer's send times are any 32-bit values: a send delta of INT_MIN with
// an arrival delta of 0 is a delay growing by 2^31 ms, not a shrinking one.
TEST(TrendlineEstimator, DeltasAtTheEndsOfInt32AreTakenWhole) {
  nov::TrendlineEstimator t;
  long long now = 0;
  for (int i = 0; i < 25; ++i, now += 10) t.Update(0, INT_MIN, now);
  EXPECT_GT(t.ModifiedTrend(), 0.0);
}

TEST(LinkCapacityEstimator, BoundsAndSamples) {
  nov::LinkCapacityEstimator e;
  EXPECT_FALSE(e.has_estimate());
  EXPECT_EQ(3145728u, e.UpperBound());
  EXPECT_EQ(0u, e.LowerBound());
  EXPECT_EQ(0, e.estimate());

  e.OnOveruseDetected(512000 + 1023);  // 500 kbit/s once cut to whole kbit/s
  EXPECT_DOUBLE_EQ(500.0, e.estimate_kbps);
  EXPECT_DOUBLE_EQ(static_cast<double>(0.4f), e.deviation_kbps) << "0.95 x 0.4 is lifted to the floor";
  EXPECT_EQ(542u * 1024, e.UpperBound()) << "truncate(500 + 3 sqrt(200)) kbit/s";
  EXPECT_EQ(457u * 1024, e.LowerBound());
  EXPECT_EQ(512000, e.estimate());

  e.OnOveruseDetected(1000 * 1024);
  EXPECT_DOUBLE_EQ(525.0, e.estimate_kbps);
  EXPECT_DOUBLE_EQ(2.5, e.deviation_kbps) << "capped";
  EXPECT_EQ(537600, e.estimate());

  e.OnProbeRate(1025 * 1024);
  EXPECT_DOUBLE_EQ(775.0, e.estimate_kbps);
  e.Update(775 * 1024, 0.3);
  EXPECT_DOUBLE_EQ(775.0, e.estimate_kbps);
  EXPECT_DOUBLE_EQ(0.7 * 2.5, e.deviation_kbps);
  EXPECT_DOUBLE_EQ(std::sqrt(0.7 * 2.5 * 775.0), e.deviation_estimate_kbps());

  e.Reset();
  EXPECT_FALSE(e.has_estimate());
  EXPECT_DOUBLE_EQ(0.7 * 2.5, e.deviation_kbps) << "the deviation stays";
  EXPECT_EQ(3145728u, e.UpperBound());
}

TEST(LinkCapacityEstimator, LowerBoundNeverWrapsBelowZero) {
  nov::LinkCapacityEstimator e;
  e.estimate_kbps = 2;
  e.deviation_kbps = 2.5;
  EXPECT_EQ(0u, e.LowerBound());
  EXPECT_EQ(static_cast<uint32_t>(2 + 3 * std::sqrt(5.0)) << 10, e.UpperBound());
}

}  // namespace
