// The send scheduler: burst lengths by rate, slices by weight, the budget
// of a tick, its split among one core's applications, and turns between
// cores.
#include <gtest/gtest.h>

#include "nov_send_schedule.h"
#include "trace_capture.h"

namespace {

using nov::MEDTRPT_APP_COOP_3;
using nov::MEDTRPT_APP_DATA;
using nov::MEDTRPT_APP_VIDEO;
using nov::NovScheduleCore;
using nov::NovSendScheduler;
using nov::ScheduleOutput;

// Stands in for the queues of the applications: one switch makes them all empty or all filled. The
// call count proves that the scheduler asked before it passed over a core.
class CacheOwner : public nov::INovSendScheduleOwner {
 public:
  bool IsSendCacheEmpty(const nov::MEDTRPT_APP_TYPE*, uint32_t) override {
    ++asked;
    return empty;
  }
  bool empty = false;
  int asked = 0;
};

TEST(SendScheduler, BurstLengthByRate) {
  struct Row {
    uint32_t rate;
    bool data;
    int32_t burst;
  };
  // The rows on either side of a limit show that the limit belongs to the lower step: 262144 still
  // gives 2000, 262145 already 3600. At 4000000 bit/s, 500 bytes go out per millisecond, so 20000
  // bytes are 40 ms and the 100000 with a data application 200 ms.
  for (const Row& row : {Row{262144, false, 2000}, Row{262145, false, 3600}, Row{524288, false, 3600},
                         Row{1048576, false, 7200}, Row{1048577, false, 10490}, Row{4000000, false, 20000},
                         Row{4000000, true, 100000}, Row{50000, false, 2000}}) {
    NovSendScheduler s;
    if (row.data) s.AddApp(MEDTRPT_APP_DATA, 2);
    s.UpdateRate(row.rate, true);
    EXPECT_EQ(row.burst, s.burstlen) << row.rate;
  }
  NovSendScheduler s;
  // A rate below 98304 is raised to it, which is why 50000 gives the shortest burst and not a
  // smaller one.
  s.UpdateRate(50000, true);
  EXPECT_EQ(98304u, s._rate);
  s.AddApp(MEDTRPT_APP_DATA, 2);
  s.UpdateRate(4000000, false);
  EXPECT_EQ(20000, s.burstlen) << "without netwell";
}

TEST(SendScheduler, SlicesByWeight) {
  NovSendScheduler s;
  s.UpdateRate(1048576, true);
  s.AddApp(MEDTRPT_APP_VIDEO, 3);
  s.AddApp(MEDTRPT_APP_COOP_3, 1);
  EXPECT_EQ(2, s._appnum);
  EXPECT_EQ(0, s.firstidx);
  EXPECT_EQ(10, s._cores[0]._slice) << "(524 + 10240) / 1048";
  // Slices are measured against the largest weight, not the sum: the core of weight 3 gets the
  // whole 10 ms, and weight 1 gets 10 / 3, cut to 3.
  EXPECT_EQ(3, s._cores[2]._slice);
  EXPECT_EQ(3u, s.GetSendFactor(MEDTRPT_APP_VIDEO));

  sfutest::TraceCapture trace;
  // A second add of the same type and a type out of range are both refused with a trace line. The
  // first weight stays in force.
  s.AddApp(MEDTRPT_APP_VIDEO, 5);
  EXPECT_TRUE(trace.Contains("Assert failed: !this->IsAtomExisted(apptype)"));
  EXPECT_EQ(3u, s.GetSendFactor(MEDTRPT_APP_VIDEO));
  s.AddApp(static_cast<nov::MEDTRPT_APP_TYPE>(5), 1);
  EXPECT_TRUE(trace.Contains("Assert failed: (int)apptype < MAPPTYPE_MAX"));

  // The removed application's core had the turn. Core 1 was never enabled, so the turn goes to
  // core 2.
  s.RemoveApp(MEDTRPT_APP_VIDEO);
  EXPECT_EQ(2, s.curidx) << "the lowest enabled core";
  EXPECT_EQ(1, s._appnum);
  EXPECT_TRUE(trace.Contains("[SENSC]:RemoveApp apt=1 curridx=2 firstidx=2 appnum=1"));
}

// The owner sets a new application's factor before it adds it; that order
// is legal and the factor given to AddApp is the one used.
TEST(SendScheduler, AFactorBeforeTheApplicationIsAddedIsNoFault) {
  sfutest::TraceCapture trace;
  NovSendScheduler s;
  s.UpdateRate(1048576, true);
  // A factor for an application not yet added must neither enable its core nor count it. AddApp
  // then overwrites the 7 with its own 3.
  s.UpdateAppFactor(MEDTRPT_APP_VIDEO, 7);
  s.UpdateAppFactor(MEDTRPT_APP_DATA, 7);
  EXPECT_EQ(0, s._appnum);
  EXPECT_FALSE(s._cores[0]._enabled);
  s.AddApp(MEDTRPT_APP_VIDEO, 3);
  EXPECT_EQ(3u, s.GetSendFactor(MEDTRPT_APP_VIDEO));
  s.RemoveApp(MEDTRPT_APP_VIDEO);
  s.UpdateAppFactor(MEDTRPT_APP_VIDEO, 4);
  EXPECT_FALSE(s._cores[0]._enabled) << "a removed application stays removed";
  EXPECT_EQ(0u, trace.Count("Assert failed"));
}

TEST(SendScheduler, BudgetOfATick) {
  NovSendScheduler s;
  s.AddApp(MEDTRPT_APP_VIDEO, 2);
  s.UpdateRate(8000000, true);  // 1000 bytes per ms, burst 40000
  s.sendtick = 1000;
  ScheduleOutput out;
  s.Scheduling(out, 1001, nov::TCCST_NORMAL);
  EXPECT_EQ(0, out._budget) << "1 ms after the last";
  s.UpdateRate(2000000, true);  // 250 bytes per ms
  // A budget of 0 does not move sendtick, so the time keeps adding up from 1000: 2 ms give 500
  // bytes, and 3 ms give the 750 of the next call.
  s.Scheduling(out, 1002, nov::TCCST_NORMAL);
  EXPECT_EQ(0, out._budget) << "500 bytes: below 600, kept growing";
  s.Scheduling(out, 1003, nov::TCCST_NORMAL);
  EXPECT_EQ(750, out._budget);
  ASSERT_EQ(1u, out._count);
  EXPECT_EQ(MEDTRPT_APP_VIDEO, out._types[0]);
  s.ScheduledDone(100, 1003);
  EXPECT_EQ(100, s._cores[0].comspend);
  EXPECT_EQ(0, s._cores[0]._used) << "one core keeps the turn";

  sfutest::TraceCapture trace;
  ScheduleOutput pause;
  // Scheduling alone does not advance sendtick. Both calls at 1504 therefore measure 501 ms from
  // 1003, the time of the last ScheduledDone, and the trace of the call at 900 still shows that
  // value.
  s.Scheduling(pause, 1504, nov::TCCST_NORMAL);
  EXPECT_EQ(s.burstlen, pause._budget) << "after a pause, one burst";
  EXPECT_TRUE(trace.Contains("[SENSC]:Scheduling elapmills=501"));
  ScheduleOutput startup;
  s.Scheduling(startup, 1504, nov::TCCST_STARTUP);
  EXPECT_EQ(10240, startup._budget) << "in start-up up to 10240 bytes";
  ScheduleOutput early;
  s.Scheduling(early, 900, nov::TCCST_NORMAL);
  EXPECT_EQ(0, early._budget);
  EXPECT_TRUE(trace.Contains("[SENSC]:Scheduling now=900 sendtick=1003"));

  // With a single application there is no other core to turn to, so the call only leaves a trace
  // line and the turn stays where it is.
  s.ForceNextSchedule(1600);
  EXPECT_TRUE(trace.Contains("Assert failed: _appnum > 1"));
  EXPECT_EQ(0, s.curidx);
}

TEST(SendScheduler, SplitAmongOneCoresApplications) {
  struct Row {
    uint32_t budget;
    uint32_t activeIdx;
    std::vector<NovScheduleCore::CouldSendPara::Out> out;
  };
  // Each application first gets its minimum, then an equal part of the rest up to its maximum, and
  // whatever is left after that is halved too. From 1000, the 700 above the minimums give 100 +
  // 350 and 200 + 350. From 1300, the maximums take 1200 and the last 100 adds 50 to each.
  const std::vector<Row> rows = {
      {1000, 0, {{MEDTRPT_APP_VIDEO, 450}, {nov::MEDTRPT_APP_AUDIO, 550}}},
      {1300, 0, {{MEDTRPT_APP_VIDEO, 350}, {nov::MEDTRPT_APP_AUDIO, 950}}},
      {150, 0, {{MEDTRPT_APP_VIDEO, 150}}},
      {150, 1, {}},  // the active one's minimum does not fit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.budget);
    NovScheduleCore core;
    core.Enable(1, MEDTRPT_APP_VIDEO);
    core.Enable(1, nov::MEDTRPT_APP_AUDIO);
    core._active_idx = row.activeIdx;
    NovScheduleCore::CouldSendPara para;
    para._budget = row.budget;
    para._input = {{MEDTRPT_APP_VIDEO, 100, 300}, {nov::MEDTRPT_APP_AUDIO, 200, 900}};
    core.GetAppToSend(para);
    ASSERT_EQ(row.out.size(), para._output.size());
    for (size_t i = 0; i < row.out.size(); ++i) {
      EXPECT_EQ(row.out[i].type, para._output[i].type);
      EXPECT_EQ(row.out[i].bytes, para._output[i].bytes);
    }
    // 300 is the sum of the two minimums. Below it only the active application can be served, and
    // it takes the whole budget if its own minimum fits.
    if (row.budget < 300) {
      EXPECT_EQ(row.out.empty() ? row.activeIdx : (row.activeIdx + 1) % 2, core._active_idx)
          << "in rotation the turn moves on with a grant only";
    }
  }
}

TEST(SendScheduler, TurnsBetweenCores) {
  NovSendScheduler s;
  CacheOwner owner;
  s._owner = &owner;
  s.UpdateRate(8000000, true);
  s.AddApp(MEDTRPT_APP_VIDEO, 2);
  s.AddApp(MEDTRPT_APP_DATA, 2);
  s.AddApp(MEDTRPT_APP_COOP_3, 2);
  ASSERT_EQ(3, s._appnum);
  const int32_t slice = s._cores[0]._slice;
  ASSERT_GT(slice, 0);
  s.sendtick = 0;
  // The slice used up: the next core takes the turn.
  s.ScheduledDone(0, slice);
  EXPECT_EQ(1, s.curidx);
  EXPECT_EQ(0, s._cores[0]._slice);
  // Core 2 is passed over while its applications have nothing waiting.
  owner.empty = true;
  // The turn is at core 1, so core 2 would be next. With nothing waiting there, the search wraps
  // round to core 0.
  s.ForceNextSchedule(slice + 1);
  EXPECT_EQ(0, s.curidx);
  EXPECT_GT(owner.asked, 0);
  owner.empty = false;
  s.ForceNextSchedule(slice + 2);
  EXPECT_EQ(1, s.curidx);
  s.ForceNextSchedule(slice + 3);
  EXPECT_EQ(2, s.curidx);
  // A light core's slice worth at most 512 bytes is saved up, not taken:
  // at 98304 bit/s the cycle is 104 ms, 1/8 of it 13 ms or 159 bytes.
  s.UpdateRate(98304, true);
  s.UpdateAppFactor(MEDTRPT_APP_VIDEO, 8);
  s.UpdateAppFactor(MEDTRPT_APP_DATA, 1);
  s.AssignTimeSlice();
  EXPECT_EQ(13, s._cores[1]._slice);
  // DetGoodCore is more than a check: on refusal it turns the slice into saved bytes and clears
  // it. The old value must therefore be read before the call.
  const int32_t before = s._cores[1].comspend;
  EXPECT_FALSE(s.DetGoodCore(s._cores[1]));
  EXPECT_EQ(before + 159, s._cores[1].comspend);
  EXPECT_EQ(0, s._cores[1]._slice);
  // The carried budget is at most 300 ms.
  s.ForceNextSchedule(5000);
  EXPECT_EQ(4700, s.sendtick);
}

}  // namespace
