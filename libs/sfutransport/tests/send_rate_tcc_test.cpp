// The delay-gradient send evaluator on given times: start-up steps of 3, 6
// and 9 Mbit/s ending on the first congestion report, the decrease by 0.85
// into Drain and back, the rate floor of 512 kbit/s with feature bit 0x1,
// probing after the hold time, filtered loss, and the TCP mode.
#include <gtest/gtest.h>

#include <vector>

#include "net_ack.h"
#include "nov_send_rate_tcc.h"

namespace {

using nov::experimental::NovSendRateEvaluateTcc;

// Keeps every notice and start-up rate in the order the evaluator reports it, so a test can
// compare the whole list or just the last entry. Report times are discarded, and pacing is always
// answered as not delayed.
struct Owner : nov::INovCtrlSendOwner {
  void OnProbeNotify(const Notify& n, int64_t) override { notes.push_back(n); }
  void OnStartupProbe(uint32_t prate, int64_t) override { startups.push_back(prate); }
  bool IsPaceSendDelayed(int64_t) override { return false; }
  std::vector<Notify> notes;
  std::vector<uint32_t> startups;
};

// One evaluator already started, with its owner and configuration. The evaluator holds the owner's
// address and Startup is handed the configuration's, so both are declared before it: they are
// built first and destroyed last. For the same reason a copy of this struct would still point into
// the original.
struct Tcc {
  // The default steps are 3, 6 and 9 times 1048576, not round millions. An empty list leaves out
  // the start-up steps, which the probing and TCP tests use to begin from a rate they set
  // themselves.
  explicit Tcc(uint32_t feam = 0x111, std::vector<uint32_t> steps = {3145728, 6291456, 9437184},
               uint32_t rate = 20480000)
      : ev(&owner, "c", 1, {feam, 0}, 0) {
    config._steps = std::move(steps);
    config._maxrate = 0;
    nov::StartupInfo info;
    info.config = &config;
    info.rate = rate;
    ev.Startup(info);
  }
  // The argument order differs from NetAck, which takes the jitter before the flags. Swapping them
  // here would compile without an error and turn an overuse flag of 0x80 into jitter.
  void Ack(int64_t now, uint32_t rate, uint8_t retf = 0, int16_t jitt = 0, uint32_t rtt = 40) {
    ev.OnRecvNetAck(sfutest::NetAck(rate, jitt, retf, rtt), now);
  }
  // Acknowledgements every 100 ms from `from` to `to`.
  void Acks(int64_t from, int64_t to, uint32_t rate, uint8_t retf = 0) {
    // Both ends are included: 100 to 400 gives four acknowledgements, and 2100 to 2100 exactly
    // one.
    for (int64_t t = from; t <= to; t += 100) Ack(t, rate, retf);
  }
  Owner owner;
  nov::RateConfig config;
  NovSendRateEvaluateTcc ev;
};

TEST(NovSendRateEvaluateTcc, StartupStepsUpUntilTheLastStepThenNormal) {
  Tcc t;
  EXPECT_EQ((std::vector<uint32_t>{3145728}), t.owner.startups);
  t.Acks(100, 2000, 3000000);
  EXPECT_EQ(1u, t.owner.startups.size()) << "2000 ms per first step";
  t.Acks(2100, 2100, 3000000);
  EXPECT_EQ((std::vector<uint32_t>{3145728, 6291456}), t.owner.startups);
  // The second step began at 2100, so the range runs to 3200, one acknowledgement beyond 1000 ms.
  // The check then holds whether or not the limit itself counts.
  t.Acks(2200, 3200, 6000000);
  EXPECT_EQ((std::vector<uint32_t>{3145728, 6291456, 9437184}), t.owner.startups) << "then 1000 ms per step";
  t.Acks(3300, 4300, 9000000);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.GetCCStatus());
  ASSERT_FALSE(t.owner.notes.empty());
  EXPECT_EQ(20480000u, t.owner.notes.back()._rate) << "past the last step: the probe cap";
}

TEST(NovSendRateEvaluateTcc, AnOveruseReportEndsStartupAtNineTenthsOfTheReceivedRate) {
  Tcc t;
  t.Acks(100, 400, 4000000);
  t.Ack(500, 4000000, 0x80);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.GetCCStatus());
  ASSERT_FALSE(t.owner.notes.empty());
  EXPECT_EQ(3600000u, t.owner.notes.back()._rate);
  EXPECT_EQ(3600000u, t.ev.GetBottneckRate());
}

// The limit is strict: at 2500 ms start-up still runs, at 2501 it has ended. No received rate is
// known by then, so the bottleneck falls back to the first step.
TEST(NovSendRateEvaluateTcc, WithoutAcknowledgementsWorkEndsStartupAtTheFirstStep) {
  Tcc t;
  t.ev.Work(2500);
  EXPECT_EQ(nov::TCCST_STARTUP, t.ev.GetCCStatus());
  t.ev.Work(2501);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.GetCCStatus());
  EXPECT_EQ(3145728u, t.ev.GetBottneckRate());
}

TEST(NovSendRateEvaluateTcc, OveruseDecreasesBy085IntoDrainAndTheFloorHolds) {
  struct Row {
    uint32_t feam;
    uint32_t acked;
  };
  // With feature bit 0x1 the sender never goes below 512 kbit/s.
  const std::vector<Row> rows = {{0x111, 4000000}, {0x111, 200000}, {0x110, 200000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.feam << std::dec << " " << row.acked);
    Tcc t(row.feam);
    t.Acks(100, 400, row.acked);
    t.Ack(500, row.acked, 0x80);  // start-up ends; the controller starts at 0.9 of the rate
    ASSERT_EQ(nov::TCCST_NORMAL, t.ev.GetCCStatus());
    // Dividing before multiplying keeps the value a whole number within 32 bits: 4000000 gives
    // 3600000. For 200000 the result is 180000, which the floor of the 0x111 row replaces.
    EXPECT_EQ(std::max<uint32_t>(row.acked / 10 * 9, t.ev._min_rate), t.ev._current_rate);
    // The two loss values must differ here. The running average takes 1/16 of a new report, so 2
    // gives 0.125, which counts as 0, while the filtered loss is 1. Only the smaller one leaves
    // the target at the acknowledged rate.
    t.ev.OnRecvLossRateAck(2, 550);
    const uint32_t loss = t.ev._filtered_loss;
    ASSERT_EQ(1u, loss);
    // The overuse report at 500 only ended start-up; this second one makes the decrease. From
    // 4000000 the rate goes to 3400000, while 200000 would give 170000 and meets the floor.
    t.Ack(600, row.acked, 0x80);
    EXPECT_EQ(nov::TCCST_DRAIN, t.ev.tcc);
    EXPECT_TRUE(t.ev.ProbeBWDrainStat());
    // A decrease divides by the smaller of the filtered and the smoothed loss: 0 here.
    const uint32_t target = row.acked;
    const uint32_t decreased = static_cast<uint32_t>(target * 0.85);
    EXPECT_EQ(std::max(decreased, t.ev._min_rate), t.ev._current_rate) << "beta 0.85 of the target, floored";
    // The estimate may lie up to 1024 from the target, so it is read back and used for the exact
    // checks of the 0.8 and 0.95 shares below.
    const uint32_t estimate = static_cast<uint32_t>(t.ev._link_capacity.estimate());
    EXPECT_NEAR(target, estimate, 1024.0);
    const uint32_t drained = std::max<uint32_t>(static_cast<uint32_t>(estimate * 0.8), t.ev._min_rate);
    EXPECT_EQ(drained, t.ev.GetBottneckRate()) << "0.8 of the capacity from Normal";
    EXPECT_EQ(drained, t.owner.notes.back()._rate);
    // Back to Normal once 1000 ms passed without a decrease, at 0.95 of the capacity.
    t.Ack(1600, row.acked);
    EXPECT_EQ(nov::TCCST_DRAIN, t.ev.tcc);
    t.Ack(1601, row.acked);
    EXPECT_EQ(nov::TCCST_NORMAL, t.ev.tcc);
    EXPECT_EQ(std::max<uint32_t>(static_cast<uint32_t>(estimate * 0.95), t.ev._min_rate), t.ev.GetBottneckRate());
  }
}

TEST(NovSendRateEvaluateTcc, ProbingStartsAfterTheHoldAndRaisesTheRate) {
  Tcc t(0x111, {}, 20480000);
  t.ev.UpdateBottneckRate(4000000);
  t.Ack(100, 4000000, 0x80);  // a decrease: Drain, and probing held for 30 s
  t.Ack(1200, 3000000);
  ASSERT_EQ(nov::TCCST_NORMAL, t.ev.tcc);
  // Without loss and jitter the hold is 25 s shorter.
  t.Acks(1300, 5100, 3000000);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.tcc) << "held";
  t.Acks(5200, 5200, 3000000);
  ASSERT_EQ(nov::TCCST_PROBE, t.ev.tcc);
  const uint32_t start = t.ev._current_rate;
  t.owner.notes.clear();
  t.Acks(5300, 6300, 3000000);
  EXPECT_GT(t.ev._current_rate, start) << "the probe raises the rate";
  ASSERT_FALSE(t.owner.notes.empty());
  EXPECT_TRUE(t.owner.notes.back()._speedup);
  EXPECT_FLOAT_EQ(0.2f, t.owner.notes.back()._spratio);
  EXPECT_LE(t.ev._current_rate, t.ev.GetMaxProbeNetRate());
}

TEST(NovSendRateEvaluateTcc, LossIsCappedAndFiltered) {
  Tcc t;
  t.ev.OnRecvLossRateAck(95, 0);
  EXPECT_EQ(90u, t.ev._acked_loss);
  EXPECT_EQ(90u, t.ev._filtered_loss) << "a jump of more than 10 resets the filter";
  t.ev.OnRecvLossRateAck(85, 0);
  EXPECT_GT(t.ev._filtered_loss, 84u);
  EXPECT_LT(t.ev._filtered_loss, 90u);
  t.ev.OnRecvLossRateAck(10, 0);
  EXPECT_EQ(10u, t.ev._filtered_loss);
  // Jumps reset the filtered loss but not this average. The capped 90 gives 5.625, then 85 gives
  // about 10.59, and 10 gives about 10.55.
  EXPECT_NEAR((((0.0f * 15 + 90) / 16 * 15 + 85) / 16 * 15 + 10) / 16, t.ev.smooth_a, 1e-4);
}

TEST(NovSendRateEvaluateTcc, TcpModeDrainsOnAFullWindowOfHighRoundTrips) {
  Tcc t(0x115, {});
  t.ev.UpdateBaseTrptReliable(true);
  t.ev.SetReliableTCPFlag(true);
  t.ev.UpdateBottneckRate(5000000);
  // Four round trips of 600 ms do not fill the window; the fifth, at 500, does. No overuse flag is
  // set, so Drain comes from the round trips alone, at 0.8 of 5000000.
  for (int i = 0; i < 4; ++i) t.Ack(100 + i * 100, 5000000, 0, 0, 600);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.tcc);
  t.Ack(500, 5000000, 0, 0, 600);
  EXPECT_EQ(nov::TCCST_DRAIN, t.ev.tcc);
  EXPECT_EQ(4000000u, t.ev.GetBottneckRate());
  // Only 100 ms have passed since Drain began, so the return does not wait for the 1000 ms of the
  // delay mode.
  t.Ack(600, 5000000, 0, 0, 100);
  EXPECT_EQ(nov::TCCST_NORMAL, t.ev.tcc) << "a short round trip without loss";
}

TEST(NovSendRateEvaluateTcc, TheFactoryChoosesByTheTccBit) {
  Owner owner;
  std::unique_ptr<nov::INovSendRateEvaluateApi> ev;
  nov::INovSendRateEvaluateApi::CreateInstance(ev, &owner, "c", 1, {0x111, 0});
  EXPECT_NE(nullptr, dynamic_cast<NovSendRateEvaluateTcc*>(ev.get()));
  // The flags differ from the first call only in bit 0x10. The same holder is passed again, so the
  // call must also replace the instance it already holds.
  nov::INovSendRateEvaluateApi::CreateInstance(ev, &owner, "c", 1, {0x101, 0});
  EXPECT_EQ(nullptr, dynamic_cast<NovSendRateEvaluateTcc*>(ev.get()));
  EXPECT_NE(nullptr, dynamic_cast<nov::NovSendRateEvaluate*>(ev.get()));
}

}  // namespace
