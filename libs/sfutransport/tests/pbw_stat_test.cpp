// The probe statistics context: when a probe counts as having overloaded
// the path, and the estimate and follow-up probe it yields by its cause.
#include <gtest/gtest.h>

#include "pbw_stat_context.h"
#include "trace_capture.h"

namespace {

using nov::PBWStatContext;

// A probe that began at 1000 and observes for 500 ms, so its span ends at 1500. The starting loss
// and jitter are the levels that later samples are compared with, and the tests choose them to set
// how large a rise is.
PBWStatContext Probe(int32_t cby, uint32_t begloss = 0, int32_t begjit = 0) {
  PBWStatContext c;
  c._cby = cby;
  c._observe_mills = 500;
  c._begin_tick = 1000;
  c._begloss = begloss;
  c._begjit = begjit;
  return c;
}

TEST(PBWStatContext, WindowsOfTheNewestSamples) {
  PBWStatContext c;
  EXPECT_EQ(0u, c.GetLatestLossRate());
  EXPECT_EQ(0, c.GetLatestJitter());
  EXPECT_EQ(0u, c.FetchRecvRate());
  // One more than the list keeps: the 1 drops out and 2 to 12 remain. The nets below work the same
  // way, with 23 kept of 24.
  for (uint32_t v = 1; v <= 12; ++v) c.UpdateLoss(v);
  EXPECT_EQ(11u, c._pbw_losses.size());
  EXPECT_EQ(11u, c.GetLatestLossRate()) << "(10 + 11 + 12) / 3";
  for (int i = 1; i <= 24; ++i) c.UpdateNet(static_cast<uint32_t>(i * 1000), -i);
  EXPECT_EQ(23u, c._pbw_nets.size());
  EXPECT_EQ(-21, c.GetLatestJitter()) << "(-19 ... -24) / 6, towards zero";
  EXPECT_EQ(24000u, c.FetchRecvRate());
  EXPECT_EQ(22999u, c.FetchAverageRecvRate(false)) << "22000 / 3 + 23000 / 3 + 24000 / 3, each cut first";
  EXPECT_EQ(24000u, c.FetchAverageRecvRate(true));
  // Empties the sample lists. The single-value getters answer 0 for empty lists without complaint,
  // as seen at the start, whereas the average also writes an assert line.
  c.ClearStatus();
  sfutest::TraceCapture trace;
  EXPECT_EQ(0u, c.FetchAverageRecvRate(false));
  EXPECT_TRUE(trace.Contains("nov_rate_evaluate:") && trace.Contains("Assert failed: latest_cnt > 0"));
}

TEST(PBWStatContext, OverloadByJitterAndLoss) {
  struct Row {
    const char* what;
    uint32_t begloss;
    int32_t begjit;
    std::vector<int32_t> jitters;  // oldest first
    std::vector<uint32_t> losses;
    int jitt;
    bool overloaded;
  };
  // Jitter has to stay raised for four samples in a row: three are too few, and a 20 in the middle
  // starts the count again. A rise of 50, from 250 to 300, counts, while one of 20 does not. For
  // loss, three samples 5 above the start are enough and 4 above are not; larger rises need only
  // two samples. Over five samples a rise of 6 counts from 10 but not from 50, so the margin
  // depends on the starting loss.
  const std::vector<Row> rows = {
      {"empty lists", 0, 0, {}, {}, 0, false},
      {"jitter over 2000", 0, 0, {}, {}, 2001, true},
      {"four at 300 from 250", 0, 250, {300, 300, 300, 300}, {}, 0, true},
      {"four at 300 from 280", 0, 280, {300, 300, 300, 300}, {}, 0, false},
      {"four at 300 from 100", 0, 100, {300, 300, 300, 300}, {}, 0, true},
      {"three at 300", 0, 100, {300, 300, 300}, {}, 0, false},
      {"a calm sample between", 0, 100, {300, 300, 20, 300, 300}, {}, 0, false},
      {"loss 5 5 5 from 0", 0, 0, {}, {5, 5, 5}, 0, true},
      {"loss 5 5 5 from 1", 1, 0, {}, {5, 5, 5}, 0, false},
      {"two rises of 14", 2, 0, {}, {16, 16}, 0, true},
      {"average of five", 10, 0, {}, {16, 16, 16, 16, 16}, 0, true},
      {"average too small", 50, 0, {}, {56, 56, 56, 56, 56}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PBWStatContext c = Probe(1, row.begloss, row.begjit);
    for (int32_t j : row.jitters) c.UpdateNet(1000, j);
    for (uint32_t l : row.losses) c.UpdateLoss(l);
    // The argument is the current jitter and is judged apart from the lists: 2001 is an overload
    // even with no samples.
    EXPECT_EQ(row.overloaded, c.BecomeByOverLoad(row.jitt));
  }
}

TEST(PBWStatContext, CongestionByHeavyLossOrOverload) {
  // Cause 4 is the lowering probe. Four jitters of 400 and a loss 20 above the start would be a
  // clear rise, but here they are no sign of congestion.
  PBWStatContext lowered = Probe(4, 10, 0);
  for (int i = 0; i < 4; ++i) lowered.UpdateNet(1000, 400);
  lowered.UpdateLoss(30);
  EXPECT_FALSE(lowered.BecomeCongested(400, 1500)) << "a lowering probe ignores jitter and moderate loss";
  // The three newest losses now average 90. Even this counts only more than 2000 ms after the
  // start at 1000, so 3000 is still too early and 3001 is not.
  for (int i = 0; i < 3; ++i) lowered.UpdateLoss(90);
  EXPECT_FALSE(lowered.BecomeCongested(0, 3000)) << "heavy loss, but only 2000 ms in";
  EXPECT_TRUE(lowered.BecomeCongested(0, 3001));
  // A probe of cause 1 is judged by overload without that wait: four jitters 200 above the start
  // are enough after only 100 ms.
  PBWStatContext raised = Probe(1, 0, 100);
  for (int i = 0; i < 4; ++i) raised.UpdateNet(1000, 300);
  EXPECT_TRUE(raised.BecomeCongested(0, 1100));
}

TEST(PBWStatContext, EstimateByCause) {
  // Observation: not at the span's end, one millisecond after.
  {
    PBWStatContext c = Probe(1);
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 0);
    // The rate goes in as the current one and comes out as the estimate. While the span is not
    // over it must stay untouched, so 8000000 is still there after the call at 1500.
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_FALSE(c.CheckUpdate(1500, rate, next, false));
    EXPECT_EQ(8000000u, rate);
    EXPECT_TRUE(c.CheckUpdate(1501, rate, next, false));
    EXPECT_EQ(9000000u, rate);
    EXPECT_TRUE(next) << "a higher rate without loss or jitter: probe further";
  }
  {
    // Loss starts at 2 and is now 7. Such a rise forbids a follow-up probe even though the
    // received rate is above the current one.
    PBWStatContext c = Probe(1, 2);
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 0);
    for (int i = 0; i < 3; ++i) c.UpdateLoss(7);
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_TRUE(c.CheckUpdate(2000, rate, next, false));
    EXPECT_FALSE(next) << "loss 5 above its start";
  }
  {
    PBWStatContext c = Probe(2);
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 0);
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_TRUE(c.CheckUpdate(2000, rate, next, false));
    EXPECT_FALSE(next) << "only a cause-1 probe probes further";
    EXPECT_EQ(9000000u, rate);
  }
  {
    PBWStatContext c = Probe(1, 0, 20);
    // Raised jitter makes the received rate count for less: 9000000 / 9 * 8 = 8000000.
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 90);
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_TRUE(c.CheckUpdate(2000, rate, next, false));
    EXPECT_EQ(9000000u / 9 * 8, rate) << "jitter rose by 70: 8/9";
  }
  // For a lowering probe the loss decides which rate is the basis. If it fell, from 20 to 3, the
  // estimate is 8/9 of the received rate. If it stayed at 20, it is 12/11 of the current rate,
  // divided first: 727272 * 12 = 8727264.
  for (const auto& [lossNow, expected] : {std::pair<uint32_t, uint32_t>{3, 9000000u / 9 * 8},
                                          std::pair<uint32_t, uint32_t>{20, 8000000u / 11 * 12}}) {
    PBWStatContext c = Probe(4, 20);
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 0);
    for (int i = 0; i < 3; ++i) c.UpdateLoss(lossNow);
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_TRUE(c.CheckUpdate(2000, rate, next, false));
    EXPECT_EQ(expected, rate) << "loss now " << lossNow;
  }
}

TEST(PBWStatContext, LossProbeCountersDecideTheEstimate) {
  PBWStatContext c = Probe(3, 0);
  c._losprobbad = 2;
  c._losprobgood = 1;
  // Clearing between runs removes the samples but keeps the good and bad counters and the start of
  // the probe, so the runs build on one another. The rate starts at 8000000 in each run, so an
  // estimate does not carry over.
  auto run = [&](uint32_t loss) {
    c.ClearStatus();
    for (int i = 0; i < 3; ++i) c.UpdateNet(9000000, 0);
    for (int i = 0; i < 3; ++i) c.UpdateLoss(loss);
    uint32_t rate = 8000000;
    bool next = false;
    EXPECT_TRUE(c.CheckUpdate(2000, rate, next, false));
    return rate;
  };
  EXPECT_EQ(8000000u, run(30)) << "loss grew, but the bad results outweigh: no estimate";
  EXPECT_EQ(2u, c._losprobbad);
  // This is the second run with grown loss. It brings the good count from 1 to 3 over the two
  // runs, which clears the bad count and lets the estimate through.
  EXPECT_EQ(9000000u / 9 * 8, run(30));
  EXPECT_EQ(3u, c._losprobgood);
  EXPECT_EQ(0u, c._losprobbad);
  // The opposite result raises the current rate: 888888 * 10 = 8888880. The good count outlasts
  // this run and the next, and only the third such run clears it.
  EXPECT_EQ(8000000u / 9 * 10, run(0)) << "loss did not grow: 10/9";
  run(0);
  EXPECT_EQ(3u, c._losprobgood);
  run(0);
  EXPECT_EQ(0u, c._losprobgood) << "the third result in a row without growth";
}

}  // namespace
