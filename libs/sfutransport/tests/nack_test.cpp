// The NACK queue and trigger on the manual time a receiver gives them: one
// item per number, success before or after the report, pacing by jitter,
// age limits per application type, the 25-number round, group gaps.
#include <gtest/gtest.h>

#include <numeric>

#include "nack_trigger_control.h"
#include "trace_capture.h"

namespace {

using nov::NackTriggerControl;
using Sequs = std::vector<uint16_t>;

// Consecutive numbers in 16 bits: the cast makes the list go on at 0 after 65535, which the bound
// test below relies on.
std::list<uint16_t> Range(uint16_t first, int count) {
  std::list<uint16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint16_t>(first + i));
  return out;
}

// A jitter of 0 gives the shortest repeat interval, so the tests that are not about pacing can ask
// again after one millisecond.
NackTriggerControl Control(nov::MEDTRPT_APP_TYPE type, int32_t jitt = 0) {
  NackTriggerControl c;
  c.SetNackConfigure(type, true);
  c.UpdateJITT(jitt);
  return c;
}

TEST(NackQueue, ReportsAndSuccesses) {
  NackTriggerControl c = Control(nov::MEDTRPT_APP_VIDEO);
  c.RTNackEx(0, {10, 11});
  c.RTNackEx(1, {11, 12});
  EXPECT_EQ(3u, c.Queue().Items().Count()) << "a number reported twice is one item";
  // 11 has only been reported so far and no success was given, yet the answer is already true; 13,
  // which the queue does not know, gives false.
  EXPECT_TRUE(c.Queue().IsSuccessed(11));
  EXPECT_FALSE(c.Queue().IsSuccessed(13));

  // An early success is remembered in a list of its own. When the report for 20 comes at 3, the
  // new item is marked successful at once and is not asked for.
  c.SetNackSuccess(20, 2);  // arrived before its loss was reported
  c.RTNackEx(3, {20});
  c.SetNackSuccess(11, 3);
  Sequs out;
  c.GetLostToSend(4, out);
  EXPECT_EQ((Sequs{10, 12}), out) << "successful items are never asked for";
  EXPECT_EQ(1u, c.Queue()._success_cnt);

  // Clearing removes the numbers before 12 and keeps 12 itself. It was last asked for at 4, so at
  // 10 it is due again.
  c.ClearOldBySequId(12);
  out.clear();
  c.GetLostToSend(10, out);
  EXPECT_EQ((Sequs{12}), out) << "10 and 11 cleared by number";

  // Wrapping numbers keep their order.
  NackTriggerControl w = Control(nov::MEDTRPT_APP_DATA);
  // Order follows the 16-bit circle, not the plain value: 65535 comes before 0.
  w.RTNackEx(0, {65534, 65535, 0, 1});
  out.clear();
  w.GetLostToSend(1, out);
  EXPECT_EQ((Sequs{65534, 65535, 0, 1}), out);
}

TEST(NackQueue, RepeatsArePacedByJitter) {
  struct Row {
    int32_t jitt;
    std::vector<int64_t> calls;
    std::vector<bool> asked;
  };
  // A repeat needs more than the jitter since the last request, not just as much. With 30, the
  // call at 30 is refused, 31 asks, 61 is again exactly 30 later and refused, and 62 asks. A
  // refused call does not restart the interval. With jitter 0 a second request in the same
  // millisecond is still refused.
  const std::vector<Row> rows = {
      {30, {0, 30, 31, 61, 62}, {true, false, true, false, true}},
      {0, {0, 0, 1, 2}, {true, false, true, true}},
      {250, {0, 100, 101}, {true, false, true}},  // capped at 100
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.jitt);
    NackTriggerControl c = Control(nov::MEDTRPT_APP_DATA, row.jitt);
    c.RTNackEx(0, {5});
    for (size_t i = 0; i < row.calls.size(); ++i) {
      Sequs out;
      c.GetLostToSend(row.calls[i], out);
      EXPECT_EQ(row.asked[i], !out.empty()) << "call at " << row.calls[i];
    }
  }
}

TEST(NackQueue, AgeLimitsByApplicationType) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    int64_t lastAsk;  // still asked at this age
    int64_t kept;     // still held at this age
    uint32_t rttLimit;
  };
  // Both limits are inclusive. A video item is asked for up to an age of 450 ms and held up to
  // 500, so between the two it stays in the queue without causing requests; for data the limits
  // are 2700 and 6000.
  for (const Row& row : {Row{nov::MEDTRPT_APP_DATA, 2700, 6000, 2000}, Row{nov::MEDTRPT_APP_VIDEO, 450, 500, 100}}) {
    SCOPED_TRACE(row.type);
    NackTriggerControl c = Control(row.type, 0);
    c.RTNackEx(0, {7});
    Sequs out;
    c.GetLostToSend(0, out);
    out.clear();
    c.GetLostToSend(row.lastAsk, out);
    EXPECT_EQ((Sequs{7}), out);
    out.clear();
    c.GetLostToSend(row.lastAsk + 1, out);
    EXPECT_TRUE(out.empty()) << "too old to ask again";
    EXPECT_EQ(1u, c.Queue().Items().Count());
    c.Queue().ClearOldNodes(row.kept);
    EXPECT_EQ(1u, c.Queue().Items().Count());
    c.Queue().ClearOldNodes(row.kept + 1);
    EXPECT_EQ(0u, c.Queue().Items().Count());
    // Two requests went out, at 0 and at lastAsk. The refused call one millisecond later must not
    // raise the count.
    EXPECT_EQ(row.lastAsk > 0 ? 2u : 1u, c.Queue()._max_nack_cnt);
    EXPECT_EQ(row.rttLimit, c._rt_rtt_limit);
  }
}

TEST(NackTrigger, RealTimeNackOffAboveTheRttLimit) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    bool enabled;
    uint32_t rtt;
    bool disabled;
  };
  // The limit itself is still allowed: video keeps real-time NACK at 100 and loses it at 101. Data
  // has a higher limit, the cooperative type keeps it even at 60000, and a control configured as
  // disabled is off at any round trip.
  for (const Row& row : {Row{nov::MEDTRPT_APP_VIDEO, true, 100, false}, Row{nov::MEDTRPT_APP_VIDEO, true, 101, true},
                         Row{nov::MEDTRPT_APP_DATA, true, 150, false}, Row{nov::MEDTRPT_APP_COOP_3, true, 60000, false},
                         Row{nov::MEDTRPT_APP_DATA, false, 0, true}}) {
    // A new control for each row, because the round trip only ever goes down: a low value from an
    // earlier row would hide a higher one.
    NackTriggerControl c;
    c.SetNackConfigure(row.type, row.enabled);
    c.UpdateRTT(row.rtt);
    EXPECT_EQ(row.disabled, c.DisableRTNack(0)) << row.type << " rtt " << row.rtt;
  }
  // Before it is configured a control already counts as video but holds items for 6000 ms;
  // configuring it as video shortens that to 500.
  NackTriggerControl c;
  EXPECT_EQ(nov::MEDTRPT_APP_VIDEO, c._apt);
  EXPECT_EQ(6000, c.Queue()._keep_ms);
  c.UpdateRTT(80);
  c.UpdateRTT(120);
  EXPECT_EQ(80u, c._rtt) << "only lower reports count";
  c.UpdateRTT(50);
  EXPECT_EQ(50u, c._rtt);
}

TEST(NackTrigger, RoundsHoldAtMostTwentyFive) {
  NackTriggerControl c = Control(nov::MEDTRPT_APP_DATA);
  Sequs out;
  // Thirty numbers are queued but one round asks for the oldest 25. Calling again with an empty
  // report fetches the remaining five, as a round draws on the queue and not on the numbers just
  // passed in.
  c.CheckDataNack(0, Range(1000, 30), out);
  ASSERT_EQ(25u, out.size());
  EXPECT_EQ(1000, out.front());
  EXPECT_EQ(1024, out.back());
  out.clear();
  c.CheckDataNack(0, {}, out);
  EXPECT_EQ((Sequs{1025, 1026, 1027, 1028, 1029}), out) << "the rest; the asked ones not twice in one millisecond";
  out.clear();
  c.CheckCoopNack(1, {}, out);
  EXPECT_TRUE(out.empty()) << "the cooperative interval is at least 30 ms";
}

TEST(NackTrigger, GroupGapsAreAskedForByTheNewestShortfall) {
  // Only the number matters to the gap search. The lists below hold plain pointers, so the units
  // have to outlive the calls.
  auto unit = [](uint16_t sequ) {
    auto u = std::make_unique<nov::DataUnit>();
    u->_cached_sequ = sequ;
    return u;
  };
  nov::GroupContext g;
  // rawend is one past the last number: the group is 100 to 104. With 104 received, 101 to 103 are
  // missing; with nothing received, 104 is missing as well.
  g.rawbeg = 100;
  g.rawend = 105;
  auto only104 = unit(104);
  std::list<nov::DataUnit*> raws = {only104.get()};
  nov::NovNacksQueue q;
  Sequs lost;
  q.GetLostSequs(raws, g, lost);
  EXPECT_EQ((Sequs{101, 102, 103}), lost) << "the group's first number is left to the gap checks";

  sfutest::TraceCapture trace;
  lost.clear();
  q.GetLostSequs({}, g, lost);
  EXPECT_EQ((Sequs{101, 102, 103, 104}), lost);
  EXPECT_TRUE(trace.Contains("[NNCTX]:GetLostSequs raw empty, startgp=100 stopgp=105"));

  // Ten lost, two short of decoding: the newest 2 + 10 / 2 are asked for.
  NackTriggerControl c = Control(nov::MEDTRPT_APP_VIDEO);
  nov::GroupContext big;
  big.rawbeg = 200;
  big.rawend = 212;
  auto last = unit(211);
  Sequs out;
  c.RTRawNack(0, {last.get()}, big, 2, out);
  EXPECT_EQ((Sequs{204, 205, 206, 207, 208, 209, 210}), out);

  nov::GroupContext whole;
  whole.rawbeg = 300;
  whole.rawend = 302;
  // The group is 300 and 301. With 301 present and the first number left out of the search,
  // nothing remains to ask for, which is reported by an assert line and leaves the output empty.
  auto got = unit(301);
  out.clear();
  c.RTRawNack(1, {got.get()}, whole, 0, out);
  EXPECT_TRUE(trace.Contains("Assert failed: !sequss.empty()"));
  EXPECT_TRUE(out.empty());
}

TEST(NackQueue, SuccessListIsBounded) {
  nov::NovNacksQueue q;
  // The list drops its oldest entries, so after 300 successes it holds 44 to 299.
  for (uint16_t s = 0; s < 300; ++s) q.NackSuccess(s, 0);
  EXPECT_EQ(256u, q.SuccessListSize());
  // The older entries are now 641 ms old, but a call removes just one, so adding 400 leaves the
  // size at 256 instead of emptying the list.
  q.NackSuccess(400, 641);
  EXPECT_EQ(256u, q.SuccessListSize()) << "one dropped per call: over 256, or the oldest past 640 ms";
  q.AddNack(641, {0, 299});
  EXPECT_FALSE(q.Items().Front()->_success) << "0 already left the list";
  EXPECT_TRUE(q.Items().Back()->_success);
}

// However many numbers are reported, on every path, the queue holds what one
// NACK list carries: the oldest ones, as they are asked for first. Reports
// of numbers held already change nothing.
TEST(NackQueue, HoldsAtMostOneNackListOfNumbers) {
  for (const auto type : {nov::MEDTRPT_APP_VIDEO, nov::MEDTRPT_APP_COOP_3}) {
    SCOPED_TRACE(static_cast<int>(type));
    NackTriggerControl c = Control(type);
    Sequs out;
    // 0x7FF0 numbers end 32751 after the first, just under half the 16-bit range, so it stays
    // clear which of two numbers is older even across the wrap.
    c.CheckCoopNack(0, Range(65000, 0x7FF0), out);
    EXPECT_EQ(25u, out.size());
    c.RTNackEx(1, Range(65000, 0x7FF0));
    c.CheckCoopNack(2, Range(65100, 50), out);
    const auto& items = c.Queue().Items();
    ASSERT_EQ(nov::NovNacksQueue::kMaxItems, items.Count());
    EXPECT_EQ(65000, items.Front()->_sequ);
    EXPECT_EQ(static_cast<uint16_t>(65000 + nov::NovNacksQueue::kMaxItems - 1), items.Back()->_sequ);
    // Counts in 16 bits so that it would wrap together with the queued numbers.
    uint16_t expect = 65000;
    for (const auto& item : items) EXPECT_EQ(expect++, item->_sequ) << "in order, once each";
    // Below the bound again, numbers out of order still find their place.
    c.ClearOldBySequId(65190);
    // Clearing up to 65190 left 65190 and 65191. The two reports come in the wrong order: 65195
    // goes to the end and 65180 to the front, although it lies before the number just cleared to.
    c.RTNackEx(3, {65195, 65180});
    EXPECT_EQ((std::vector<uint16_t>{65180, 65190, 65191, 65195}),
              [&] {
                std::vector<uint16_t> held;
                for (const auto& item : items) held.push_back(item->_sequ);
                return held;
              }());
  }
}

}  // namespace
