// Feature records and the statistics meters, each as a table of its edge cases.
#include <gtest/gtest.h>

#include <vector>

#include "nov_features.h"
#include "nov_trpt_statis.h"
#include "trace_capture.h"

namespace {

using nov::FeatureTestFun;
using nov::ITrptFeatureGenedFun;

TEST(Features, Table) {
  const auto local = ITrptFeatureGenedFun::GetTrptFeature();
  EXPECT_EQ(0x110u, local.feam);
  EXPECT_EQ(6u, local.para);
  // Negotiation yields what both sides can do: 0x110 and 0x111 share 0x110, and 6 and 2 share only
  // 2. In the next case 0xFF07 and 0xFF03 give 0x03, so the upper byte of para takes no part and
  // has to be set afterwards.
  const auto neg = ITrptFeatureGenedFun::NegotiateFeature({0x110, 6}, {0x111, 2});
  EXPECT_EQ(0x110u, neg.feam);
  EXPECT_EQ(2u, neg.para);
  EXPECT_EQ(0x03u, ITrptFeatureGenedFun::NegotiateFeature({1, 0xFF07}, {1, 0xFF03}).para) << "only the capability byte";
  uint32_t word = 2;
  // The timer value occupies the second byte of para. 0x1FF does not fit, so the byte becomes 0xFF
  // and nothing spills into higher bits, while the capability 2 in the low byte survives.
  ITrptFeatureGenedFun::SetTimerOutPara(word, 0x1FF);
  EXPECT_EQ(0xFF02u, word);
  EXPECT_EQ(0xFFu, ITrptFeatureGenedFun::GetTimerOutPara(word));
  nov::NovTrptNegedFeature negd{0x110, 2};
  // DetPara completes a negotiated record in place: the second byte, 0x0A, comes from the first
  // argument, and the low byte keeps the negotiated 2 instead of going back to 6.
  ITrptFeatureGenedFun::DetPara({0x110, 0x0A06}, negd);
  EXPECT_EQ(0x0A02u, negd.para);
  struct Case {
    uint32_t mask;
    bool enabled;
  };
  // Only feam is tested against the mask. 0x111 has the bits 0x1, 0x10 and 0x100; mask 0x2 is off
  // although para is 2.
  for (const Case& c : {Case{0x10, true}, Case{0x4, false}, Case{0x100, true}, Case{0x1, true}, Case{0x2, false}}) {
    EXPECT_EQ(c.enabled, FeatureTestFun::IsFeatureEnabled({0x111, 2}, c.mask)) << c.mask;
  }
  EXPECT_EQ(1u, ITrptFeatureGenedFun::EnableReliableTcp(0x4));
  EXPECT_EQ(0u, ITrptFeatureGenedFun::EnableReliableTcp(0x111));
}

TEST(RateCalculate, SixthSampleClosesTheWindow) {
  nov::RateCalculate r;
  const int64_t times[] = {0, 10, 50, 100, 150, 180};
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.Calculate(4, times[i], 180, 1000)) << i;
  // At 180 ms the window is exactly as long as asked, which is enough to close it. The rate covers
  // the five earlier samples only: 5000 bytes * 8000 / 180 ms gives 222222 bit/s, and the 777
  // bytes of the closing call are left out of it.
  EXPECT_TRUE(r.Calculate(4, times[5], 180, 777));
  EXPECT_EQ(static_cast<int32_t>(5000.0f * 8000.0f / 180.0f), r._rate);
  EXPECT_EQ(777u, r._bytes) << "the closing sample opens the next window";
  nov::RateCalculate early;
  // Six samples are not sufficient by themselves: at 179 ms the window is one millisecond short.
  for (int i = 0; i < 5; ++i) early.Calculate(4, 0, 180, 1);
  EXPECT_FALSE(early.Calculate(4, 179, 180, 1)) << "window not over";
}

TEST(OneWayDelay, BaseAndRebase) {
  nov::OneWayDelay fixed;
  // The first pair sets the base, 100 - 0 = 100. Later delays are the difference of a pair less
  // that base: 150 - 10 - 100 = 40, then 110 - 20 - 100 = -10.
  fixed.InputTimeStamp(0, 100);
  fixed.InputTimeStamp(10, 150);
  EXPECT_EQ(40, fixed._delay);
  fixed.InputTimeStamp(20, 110);
  EXPECT_EQ(-10, fixed._delay);
  EXPECT_EQ(100, fixed.jbase) << "without rebasing the first base stays";
  nov::OneWayDelay moving;
  // With rebasing, a smaller difference becomes the new base, but only after the delay was
  // computed. The third pair therefore still reports -10 and then lowers the base from 100 to 90.
  moving._auto_rebase = true;
  moving.InputTimeStamp(0, 100);
  moving.InputTimeStamp(10, 150);
  moving.InputTimeStamp(20, 110);
  EXPECT_EQ(-10, moving._delay) << "measured against the old base";
  EXPECT_EQ(90, moving.jbase);
  sfutest::TraceCapture capture;
  // Merging an object with itself is refused with an assert line. Its base has to survive the
  // attempt, because the next merge still takes 90 from it.
  moving.MergeByBase(moving);
  EXPECT_TRUE(capture.Contains("Assert failed: this != &base_delay"));
  nov::OneWayDelay other;
  // The merge moves the base: the target, which had none, gets 90, and the source is left without
  // one.
  other.MergeByBase(moving);
  EXPECT_EQ(90, other.jbase);
  EXPECT_FALSE(moving._has_base);
}

TEST(PacketStore, RunsAndLossRate) {
  nov::PacketStore s;
  // 4 is missing, so the numbers form two runs, 1 to 3 and 5 to 6. When 4 arrives it joins them
  // into a single run from 1 to 6.
  for (uint16_t q : {1, 2, 3, 5, 6}) s.InputPacket(0, q);
  ASSERT_EQ(2u, s._history.Count());
  s.InputPacket(0, 4);
  ASSERT_EQ(1u, s._history.Count());
  EXPECT_EQ(1, s._history.Front()->_start_sequ);
  EXPECT_EQ(6, s._history.Front()->_current_sequ);

  struct Case {
    const char* name;
    std::vector<uint16_t> sequ;
    int64_t inputAt;
    int64_t now;
    bool computes;
    uint32_t lossrate;
  };
  std::vector<uint16_t> forty, wide, gap51, wrap;
  for (uint16_t i = 0; i < 40; ++i) forty.push_back(i);
  for (uint16_t i = 0; i < 121; i += 2) wide.push_back(i);  // 121 expected, 61 received
  for (uint16_t i = 0; i < 51; ++i)
    if (i != 20) gap51.push_back(i);
  for (uint16_t i = 65500; i != 100; ++i)
    if (i % 4) wrap.push_back(i);
  // The same 40 numbers give no result at 50 ms but do at 1201 ms, so age can make up for a small
  // count. Percentages are rounded to the nearest: 2 lost of 32 is 6.25 and gives 6, while 34 lost
  // of 133 is 25.6 and gives 26.
  const std::vector<Case> cases = {
      {"40 packets over 50 ms", forty, 0, 50, false, 0},
      {"121 expected", wide, 0, 500, true, 50},
      // With a last rate of 0 the begin moves to the oldest run's end:
      // 32 expected, 30 received.
      {"51 expected with a gap", gap51, 0, 500, true, 6},
      {"old enough and 31", forty, 0, 1201, true, 0},
      // 65501..99 less the multiples of 4, begin corrected to 65503: 133
      // expected, 99 received.
      {"across the wrap", wrap, 0, 2000, true, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nov::PacketStore p;
    for (uint16_t q : c.sequ) p.InputPacket(c.inputAt, q);
    EXPECT_EQ(c.computes, p.ComputeLossRate(c.now));
    if (c.computes) {
      EXPECT_EQ(c.lossrate, p._lossrate);
    }
  }
}

TEST(PacketStore, YoungNewestRunsWait) {
  nov::PacketStore p;
  // Leaving out 125 makes two runs, 0 to 124 and 126 to 129. At 1000 the second is only 50 ms old
  // and stays in the history, so the computed range ends at 124 and 125 is not yet counted as
  // lost.
  for (uint16_t q = 0; q < 130; ++q)
    if (q != 125) p.InputPacket(q < 120 ? 0 : 950, q);
  ASSERT_TRUE(p.ComputeLossRate(1000));
  EXPECT_EQ(124, p._last_end_sequ) << "runs within 8 numbers of the newest and younger than 101 ms stay";
  EXPECT_EQ(1u, p._history.Count());
}

TEST(PacketStore, DuplicateInputGivesZeroAndALine) {
  nov::PacketStore p;
  for (uint16_t q = 0; q < 100; ++q) p.InputPacket(0, q);
  // A run inside another one is not detected and counts twice.
  p._history.PushBack(std::make_unique<nov::PacketStore::Atom>(nov::PacketStore::Atom{0, 50, 99}));
  sfutest::TraceCapture capture;
  // The overlapping run makes more numbers received than expected, which would turn the loss
  // negative. The store answers 0 instead and writes a trace line.
  ASSERT_TRUE(p.ComputeLossRate(2000));
  EXPECT_EQ(0u, p._lossrate);
  EXPECT_TRUE(capture.Contains("[TPSTR]:ComputeLossRate t="));
}

TEST(ScalarCalculate, ResetsOnlyPastMinCount) {
  nov::ScalarCalculate s;
  for (uint32_t i = 0; i < 10; ++i) s.AddScalar(100 + i, 0);
  EXPECT_EQ(100u, s._min);
  EXPECT_EQ(109u, s._max);
  EXPECT_FALSE(s.Calculate(10, 1600, 1600)) << "ten samples are not more than ten";
  // The eleventh sample lets the window close, which sets the count back to 0. The minimum is then
  // 5, so the 7 seen after the next sample proves that the old extremes were dropped too.
  s.AddScalar(5, 1600);
  EXPECT_TRUE(s.Calculate(10, 1600, 1600));
  EXPECT_EQ(0u, s._count);
  s.AddScalar(7, 1700);
  EXPECT_EQ(7u, s._min) << "a new window starts";
}

TEST(SendCompute, RateZeroPacesAt2097) {
  nov::SendCompute c;
  // The time is rounded to the nearest millisecond by adding half the divisor: (1048 + 8000) /
  // 2097 = 4, where 8000 / 2097 alone would be cut to 3.
  EXPECT_EQ((2097u / 2 + 1000u * 8) / 2097u, c.ConsumeMills(1000));
  c._rate = 500;  // below 1000 bit/s: one bit per millisecond
  EXPECT_EQ(8u, c.ConsumeMills(1));
  c._rate = 8000000;
  c._max_space_mills = 50;
  uint32_t bytes = 0;
  int32_t mills = -1;
  // With nothing sent yet the full 50 ms allowance is granted. 8000000 bit/s is 8000 bits per
  // millisecond, so 50 ms are worth 50000 bytes.
  EXPECT_TRUE(c.RequSpacePacketToSend(0, bytes, mills));
  EXPECT_EQ(50u * 8000u / 8u, bytes);
  // The call with 0 bytes starts the schedule at 100. The 10000 bytes then cost 80000 / 8000 = 10
  // ms and move the next tick to 110: a request at 105 is too early, and one at 120 is 10 ms late
  // and may send 10000 bytes.
  c.UpdateSentTickByLen(0, 100);
  c.UpdateSentTickByLen(10000, 100);
  EXPECT_EQ(110, c._next_tick);
  EXPECT_FALSE(c.RequSpacePacketToSend(105, bytes, mills));
  EXPECT_TRUE(c.RequSpacePacketToSend(120, bytes, mills));
  EXPECT_EQ(10, mills);
  EXPECT_EQ(10u * 8000u / 8u, bytes);
  EXPECT_EQ(10, c.GetSpaceMills(120));
}

}  // namespace
