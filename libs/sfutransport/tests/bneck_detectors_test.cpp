// The jitter, loss and delay-base detectors: their verdicts over sample
// histories, as tables.
#include <gtest/gtest.h>

#include "nov_bneck_detectors.h"

namespace {

// Feeds sample histories to three detectors and checks their verdicts. Jitter samples pair a rate
// with a jitter value, loss samples are bare rates, and the delay-base detector takes a value with
// its tick. Table tests build a new detector per row, so no history carries over between rows.
// Some checks read or set the history members directly.
TEST(JitterRateCheck, HistoryAndBottleneckRate) {
  nov::JitterRateCheck c;
  EXPECT_EQ(0u, c.GetBottneckRate());
  c.InputValue(77, 10);
  EXPECT_EQ(77u, c.GetBottneckRate());
  // With the 77 before them that makes 42 samples, so 77 and 0 drop out and the reported rate
  // falls to 40.
  for (uint32_t i = 0; i < 41; ++i) c.InputValue(i, 10);
  EXPECT_EQ(40u, c._samples.size());
  EXPECT_EQ(1u, c._samples.front().rate) << "the 40 newest";
  EXPECT_EQ(40u, c.GetBottneckRate());
}

TEST(JitterRateCheck, CongestedByPersistentJitter) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint32_t, int>> samples;  // oldest first
    int jitt;
    bool congested;
    uint32_t rate;
  };
  const std::vector<Row> rows = {
      {"at 60 never", {{1, 70}, {5, 70}, {3, 70}, {9, 70}, {7, 70}}, 60, false, 0},
      {"five above 60", {{1, 70}, {5, 70}, {3, 70}, {9, 70}, {7, 70}}, 61, true, 9},
      {"one middle sample tolerated", {{1, 70}, {5, 70}, {3, 25}, {9, 70}, {7, 70}, {2, 70}}, 61, true, 9},
      {"a second middle sample", {{1, 70}, {5, 25}, {3, 25}, {9, 70}, {7, 70}}, 61, false, 9},
      {"a calm sample", {{1, 70}, {5, 70}, {3, 10}, {9, 70}, {7, 70}}, 61, false, 9},
      {"four only", {{5, 70}, {3, 70}, {9, 70}, {7, 70}}, 61, false, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    nov::JitterRateCheck c;
    for (const auto& [rate, jitt] : row.samples) c.InputValue(rate, jitt);
    // A value no row expects, so the check proves the rate is written even when the verdict is
    // false.
    uint32_t rate = 12345;
    EXPECT_EQ(row.congested, c.CheckCongested(row.jitt, rate));
    EXPECT_EQ(row.rate, rate);
  }
}

TEST(LostBottleneck, Verdicts) {
  struct Row {
    std::vector<uint32_t> losses;  // oldest first
    bool bottleneck;
    bool startup;
  };
  // Six losses of 6 make a bottleneck and five don't, while a jump to 90 does after a single
  // earlier sample. For startup, a dip to 5 or 8 among the 12s is tolerated, but a 2 isn't.
  const std::vector<Row> rows = {
      {{6, 6, 6, 6, 6, 6}, true, false},
      {{6, 6, 6, 6, 6}, false, false},
      {{6, 6, 4}, false, false},
      {{6, 90}, true, false},
      {{2, 90}, true, false},
      {{12, 5, 12, 8, 12}, false, true},
      {{12, 12, 2, 12}, false, false},
      {{}, false, false},
  };
  for (const Row& row : rows) {
    nov::LostBottleneck b;
    for (uint32_t l : row.losses) b.UpdateLossRate(l);
    EXPECT_EQ(row.bottleneck, b.CheckBottneck()) << ::testing::PrintToString(row.losses);
    EXPECT_EQ(row.startup, b.CheckBottneckByStartup()) << ::testing::PrintToString(row.losses);
  }
  nov::LostBottleneck b;
  for (uint32_t i = 0; i < 20; ++i) b.UpdateLossRate(i);
  EXPECT_EQ(16u, b._losses.size());
}

TEST(JittBaseUpdater, SamplesEveryHundredMilliseconds) {
  nov::JittBaseUpdater u(4);
  u.SaveBase(50, 1000);
  u.SaveBase(40, 1050);
  // Exactly 100 ms after the first call is still too early; the call at 1201 gets stored.
  u.SaveBase(60, 1100);
  EXPECT_TRUE(u._history.empty()) << "nothing within 100 ms of the first";
  // The base follows the lowest value seen, with the tick at which it came.
  EXPECT_EQ(40, u._base);
  EXPECT_EQ(1050, u._base_tick);
  u.SaveBase(70, 1201);
  EXPECT_EQ(std::deque<int32_t>{70}, u._history) << "the value, not the base";
  EXPECT_EQ(40, u._base);
  // 41050 - 1050 is exactly 40000 ms, which isn't old enough; one more millisecond is.
  EXPECT_FALSE(u.CheckUpdate(41050));
  EXPECT_TRUE(u.CheckUpdate(41051)) << "a base older than 40 s";
  EXPECT_EQ(1u, u._history.size()) << "left as it is";
}

TEST(JittBaseUpdater, DelayBaseMoves) {
  struct Row {
    std::deque<int32_t> history;
    int32_t used;
    bool moved;
  };
  const std::vector<Row> rows = {
      {{100, 110, 95, 105}, 0, true},
      {{100, 140, 100, 100}, 0, false},
      {{20, 20, 20, 20}, 0, false},
      {{100, 110, 95}, 0, false},
      {{-100, -110, -95, -105}, 0, true},
      {{130, 160, 160, 160}, 100, false},  // the later ones move 60 from the start
      {{7000, 7000, 7000, 7000}, 0, false},
      // Wild values from received timestamps: their differences leave the
      // 32-bit range, and wrapped they would look like a small move.
      {{2147483000, 2147483000, 2147483000, 2147483000}, -2147483000, false},
      {{-2147483000, -2147483000, -2147483000, -2147483000}, 2147483000, false},
      {{810400989, 810400989, 810400989, 810400989}, -1440432937, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.history));
    nov::JittBaseUpdater u(4);
    u._history = row.history;
    u.SetUsedBase(row.used);
    EXPECT_EQ(row.moved, u.CheckJittMove());
    if (row.moved) {
      // A detected move makes the oldest entry the new base, 100 in the first row.
      EXPECT_EQ(row.history.front(), u._base);
      // Restored so that CheckUpdate judges the same history again.
      u._history = row.history;
      EXPECT_TRUE(u.CheckUpdate(0));
      // An update caused by a move empties the history, whereas the one caused by age in the
      // previous test kept its entry.
      EXPECT_TRUE(u._history.empty());
    }
  }
}

}  // namespace
