// The probe-bandwidth rate evaluator on given times: start-up steps and
// their end, the work pace, drains by jitter and loss, probes from Normal
// with their rates and intervals, the rate cap, the indication, and where
// loss reports go by state.
#include <gtest/gtest.h>

#include <vector>

#include "net_ack.h"
#include "nov_rate_evaluate.h"

namespace {

using nov::NovSendRateEvaluate;

// The tests feed the evaluator a hand-written clock, so no real time passes and each limit can be
// hit to the millisecond. Eval starts an evaluator at time 0, and Owner stores the rates it hands
// back, start-up steps in one list and other notifications in another. A test then pushes in
// acknowledgements, loss reports and Work calls with rising times and compares the lists and the
// state. Several tests also read or set the evaluator's own fields to reach a state without
// playing the whole way there.
struct Owner : nov::INovCtrlSendOwner {
  void OnProbeNotify(const Notify& n, int64_t) override { notes.push_back(n); }
  void OnStartupProbe(uint32_t prate, int64_t) override { startups.push_back(prate); }
  bool IsPaceSendDelayed(int64_t) override { return false; }
  std::vector<Notify> notes;
  std::vector<uint32_t> startups;
};

struct Eval {
  explicit Eval(std::vector<uint32_t> steps = {}, uint32_t rate = 20480000, bool reliable = false, bool bservs = false)
      : ev(&owner, "c", 1) {
    // Empty steps skip start-up, so a test that passes none begins in Normal with one notification
    // already in owner.notes.
    config._steps = std::move(steps);
    config._maxrate = 0;
    nov::StartupInfo info;
    info.config = &config;
    info.rate = rate;
    info.now = 0;
    info.reliable = reliable;
    info.bservs = bservs;
    ev.Startup(info);
  }
  void Ack(int64_t now, uint32_t rate, int16_t jitt = 0, uint8_t retf = 0, uint32_t rtt = 40) {
    ev.OnRecvNetAck(sfutest::NetAck(rate, jitt, retf, rtt), now);
  }
  // Owner and config come before ev because members are built in this order and destroyed in
  // reverse, and ev is given pointers to both.
  Owner owner;
  nov::RateConfig config;
  NovSendRateEvaluate ev;
};

TEST(NovSendRateEvaluate, StartupStepsEveryTwoSecondsThenNormal) {
  Eval e({819200, 2097152, 4194304});
  EXPECT_EQ(nov::TCCST_STARTUP, e.ev.GetCCStatus());
  EXPECT_EQ(nov::NOV_PBW_IND_3, e.ev.GetPBWIndication());
  EXPECT_EQ((std::vector<uint32_t>{819200}), e.owner.startups);
  e.ev.Work(2000);
  EXPECT_EQ(1u, e.owner.startups.size()) << "2000 ms are not over yet";
  // Without this reset the next call would come only 1 ms after Work(2000), and the 61 ms pace
  // would skip it.
  e.ev._work_tick = 0;  // as if 61 ms had passed since
  e.ev.Work(2001);
  EXPECT_EQ((std::vector<uint32_t>{819200, 2097152}), e.owner.startups);
  // Each step must last more than 2000 ms: the second began at 2001, so 4002 starts the third and
  // 6003 ends start-up.
  e.ev.Work(4002);
  e.ev.Work(6003);
  EXPECT_EQ(nov::TCCST_NORMAL, e.ev.GetCCStatus()) << "no bottleneck sign";
  ASSERT_FALSE(e.owner.notes.empty());
  EXPECT_EQ(20480000u, e.owner.notes.back()._rate) << "the bottleneck is the probe cap";
  EXPECT_FALSE(e.owner.notes.back()._speedup);

  // A second Startup is ignored; no steps: Normal at once with one notification.
  nov::StartupInfo again;
  again.config = &e.config;
  // A rate far from the first one, so a second start that took effect would show in the probe
  // maximum.
  again.rate = 1000;
  e.ev.Startup(again);
  EXPECT_EQ(20480000u, e.ev.GetMaxProbeNetRate());
  Eval plain({}, 3000000);
  EXPECT_EQ(nov::TCCST_NORMAL, plain.ev.GetCCStatus());
  ASSERT_EQ(1u, plain.owner.notes.size());
  EXPECT_EQ(3000000u, plain.owner.notes[0]._rate);
}

TEST(NovSendRateEvaluate, WorkWaits61MillisecondsAfterAnAcknowledgement) {
  Eval e({819200, 2097152});
  // Both Work calls below lie past the 2000 ms step, so only the distance from 1990 decides: 60 ms
  // is refused, 61 ms passes.
  e.Ack(1990, 800000);
  e.ev.Work(2050);  // 60 ms after the acknowledgement
  EXPECT_EQ(1u, e.owner.startups.size());
  e.ev.Work(2051);
  EXPECT_EQ(2u, e.owner.startups.size());
}

TEST(NovSendRateEvaluate, AMediaRequestAtTheStartJumpsToTheSecondStep) {
  Eval e({819200, 2097152, 4194304});
  e.ev.UpdateMediaRequestRate(3145728, 10);
  // The second step becomes three fifths of the request, 3145728 * 3 / 5 = 1887436, and not the
  // configured 2097152.
  EXPECT_EQ((std::vector<uint32_t>{819200, 9437184 / 5}), e.owner.startups);
  EXPECT_EQ(1u, e.ev._startup_rate_idx);
  e.ev.UpdateMediaRequestRate(3145728, 20);
  EXPECT_EQ(2u, e.owner.startups.size()) << "a later request only logs";
}

TEST(NovSendRateEvaluate, RatesAreCappedAndFloored) {
  Eval e;
  EXPECT_EQ(102400u, e.ev.ModifyRate(50000));
  e.ev._max_probe_rate = 80000;
  EXPECT_EQ(102400u, e.ev.ModifyRate(50000)) << "the floor wins over the cap";
  // With bservs set the floor is 2097152 instead of 102400.
  Eval s({}, 20480000, false, true);
  EXPECT_EQ(2097152u, s.ev.ModifyRate(50000));
}

TEST(NovSendRateEvaluate, DrainsByJitterAndLoss) {
  struct Row {
    int jitt;
    uint32_t loss;
    bool reliable;
    bool drains;
    uint32_t rate;  // share of a 3000000 bottleneck
    int32_t period;
  };
  // The period is the jitter plus the round trip of 40, so 1600 gives 1640 and 700 gives 740,
  // while -130 gives 640. Reliable changes the cut: jitter 1600 with loss 10 leaves a quarter of
  // the bottleneck without it and two thirds with it.
  const std::vector<Row> rows = {
      {-130, 0, false, true, 2000000, 640}, {120, 0, false, false, 3000000, 0},   {1600, 10, false, true, 750000, 1640},
      {700, 30, false, true, 2000000, 740}, {700, 20, false, true, 1000000, 740}, {1600, 10, true, true, 2000000, 1640},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.jitt);
    Eval e({}, 3000000, row.reliable);
    // Supplies the round trip of 40 that the expected periods contain.
    e.Ack(5, 3000000, 0, 0, 40);
    e.owner.notes.clear();
    e.ev.DetDrain(row.jitt, row.loss, 100);
    EXPECT_EQ(row.drains ? nov::TCCST_DRAIN : nov::TCCST_NORMAL, e.ev.GetCCStatus());
    // The row that does not drain must notify too, with the full 3000000.
    ASSERT_FALSE(e.owner.notes.empty());
    EXPECT_EQ(row.rate, e.owner.notes.back()._rate);
    if (row.drains) {
      EXPECT_EQ(row.period, e.ev._drain_period);
      EXPECT_EQ(nov::NOV_PBW_IND_0, e.ev.GetPBWIndication()) << "the bottleneck still reaches the target";
      // The drain began at 100, so a period of 640 ends at 740. Work at exactly 740 still drains,
      // and the next pass allowed is at 801.
      e.ev.Work(100 + row.period);
      EXPECT_EQ(nov::TCCST_DRAIN, e.ev.GetCCStatus());
      e.ev.Work(161 + row.period);  // and the work pace allows a pass
      EXPECT_EQ(nov::TCCST_NORMAL, e.ev.GetCCStatus()) << "the drain period is over";
      EXPECT_EQ(3000000u, e.owner.notes.back()._rate);
    }
  }
}

TEST(NovSendRateEvaluate, NormalProbesAfterTheQuietPeriodWhenLimited) {
  Eval e({}, 3145728, true);
  // A bottleneck below the 3145728 maximum leaves something to probe for.
  e.ev.UpdateBottneckRate(1000000);
  e.Ack(10, 1000000);
  EXPECT_EQ(nov::TCCST_NORMAL, e.ev.GetCCStatus()) << "no loss report since Normal";
  e.ev.OnRecvLossRateAck(0, 20);
  e.ev.EnterNormalStatus(0);  // opens the gate at 0
  // The report must follow EnterNormalStatus, since only loss reports received after entering
  // Normal count towards a probe.
  e.ev.OnRecvLossRateAck(0, 30);
  e.Ack(50000, 1000000);
  EXPECT_EQ(nov::TCCST_NORMAL, e.ev.GetCCStatus()) << "the gate opens after 50 s";
  e.owner.notes.clear();
  e.Ack(50001, 1000000);
  ASSERT_EQ(nov::TCCST_PROBE, e.ev.GetCCStatus());
  ASSERT_EQ(1u, e.owner.notes.size());
  // The probe asks for an eighth more than the bottleneck: 1000000 * 1.125.
  EXPECT_EQ(1125000u, e.owner.notes[0]._rate);
  EXPECT_TRUE(e.owner.notes[0]._speedup);
  EXPECT_FLOAT_EQ(0.2f, e.owner.notes[0]._spratio);
  EXPECT_EQ(1, e.ev._pbw_ctx._cby);
  EXPECT_EQ(static_cast<int32_t>(e.ev.GetPBWObservalInterval() + 1000), e.ev._pbw_ctx._observe_mills);
  EXPECT_EQ(nov::NOV_PBW_IND_1, e.ev.GetPBWIndication());

  // Loss reports now go to the probe context only.
  const uint32_t avg = e.ev._avg_loss;
  e.ev.OnRecvLossRateAck(40, 50010);
  EXPECT_EQ(avg, e.ev._avg_loss);
  EXPECT_EQ(40u, e.ev._pbw_ctx.GetLatestLossRate());
}

TEST(NovSendRateEvaluate, AHighProbeRateIsCutByTheMediaRequest) {
  Eval e({}, 40000000);
  e.ev.UpdateBottneckRate(16000000);
  e.ev.UpdateMediaRequestRate(4000000, 0);
  e.ev.OnRecvLossRateAck(0, 1);
  e.owner.notes.clear();
  e.Ack(30000, 16000000);
  ASSERT_EQ(nov::TCCST_PROBE, e.ev.GetCCStatus());
  // The probe is held to twice the media request, 2 * 4000000, which here is even below the
  // 16000000 bottleneck.
  EXPECT_EQ(8000000u, e.owner.notes.back()._rate);
}

TEST(NovSendRateEvaluate, TheCapAndWhatItDoesToTheIndication) {
  Eval e({}, 20480000);
  EXPECT_TRUE(e.ev.IsBottneckSatisfied());
  // A cap of 1000000 is raised to 2097152, and having a cap is enough to move the indication from
  // 0 to 1. Passing 0 later brings back the start rate.
  e.ev.SetMaxProbeNetRate(1000000);
  EXPECT_EQ(2097152u, e.ev.GetMaxProbeNetRate());
  EXPECT_FALSE(e.ev.IsBottneckSatisfied());
  EXPECT_EQ(nov::NOV_PBW_IND_1, e.ev.GetPBWIndication());
  e.ev.SetMaxProbeNetRate(0);
  EXPECT_EQ(20480000u, e.ev.GetMaxProbeNetRate());
  Eval s({}, 20480000, false, true);
  s.ev.SetMaxProbeNetRate(1000000);
  // With bservs the smallest cap is three times as high, 3 * 2097152.
  EXPECT_EQ(6291456u, s.ev.GetMaxProbeNetRate());
}

TEST(NovSendRateEvaluate, OnlyAConfiguredProbeMaximumHoldsTheBottleneckUnsatisfied) {
  // As the medium passes it: the maximum send rate always set, the probe
  // maximum only when one is configured.
  struct Row {
    uint32_t maxrate;
    uint32_t maxprobe;
    bool satisfied;
    nov::NOV_PBW_INDIACTION ind;
  };
  // The first and third rows differ only in maxprobe, which shows that maxrate has no part in the
  // result.
  for (const Row& row : {Row{20480000, 0, true, nov::NOV_PBW_IND_0}, Row{0, 0, true, nov::NOV_PBW_IND_0},
                         Row{20480000, 2000000, false, nov::NOV_PBW_IND_1}}) {
    SCOPED_TRACE(row.maxprobe);
    Owner owner;
    NovSendRateEvaluate ev(&owner, "c", 1);
    nov::RateConfig config;
    config._maxrate = row.maxrate;
    config._maxprobe = row.maxprobe;
    nov::StartupInfo info;
    info.config = &config;
    info.rate = 20480000;
    ev.Startup(info);
    ASSERT_EQ(nov::TCCST_NORMAL, ev.GetCCStatus());
    EXPECT_EQ(row.satisfied, ev.IsBottneckSatisfied());
    EXPECT_EQ(row.ind, ev.GetPBWIndication());
  }
}

TEST(NovSendRateEvaluate, LossInDrainIsOnlyRecordedAndElapsedSurvivesTheWrap) {
  Eval e({}, 3000000);
  e.ev.DetDrain(700, 0, 10);
  ASSERT_EQ(nov::TCCST_DRAIN, e.ev.GetCCStatus());
  const uint32_t avg = e.ev._avg_loss;
  e.ev.OnRecvLossRateAck(30, 20);
  EXPECT_EQ(30u, e.ev._acked_loss);
  EXPECT_EQ(avg, e.ev._avg_loss);
  // The two times lie on either side of 2^32. In 32-bit arithmetic 0x10 - 0xFFFFFFF0 wraps to
  // 0x20, the true distance of 32 ms.
  e.ev.SetRecvMediaTime(0xFFFFFFF0ll);
  EXPECT_EQ(0x20u, e.ev.GetRecvMediaElapsed(0x100000010ll));
}

}  // namespace
