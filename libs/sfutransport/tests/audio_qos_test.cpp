// The audio QoS components from the receiver's and the sender's side, each
// from a table of cases: NACK control with its reorder histogram, loss
// windows, the network-quality observer's FEC sizing and the delay
// predictor.
#include <gtest/gtest.h>

#include <cmath>
#include <list>

#include "aimd_rate_control.h"
#include "jitter_delay_statis.h"
#include "nov_aud_nack_control.h"
#include "nov_loss_statis.h"
#include "nov_netq_observer.h"

namespace {

TEST(AudNackControl, JitterBufferStateSetsExpireBaseAndCeiling) {
  struct Row {
    uint32_t a, b, base, ceiling;
  };
  // An a of 0, 100 or 10000 yields the pair 400 and 150 whatever b is. Otherwise the base follows
  // a up to 600, so 300 stays 300 while 700 and 9999 both give 600. The ceiling is half of b in
  // the first and last rows, 400 giving 200 and 9999 giving 4999 with the fraction dropped.
  for (const Row& r : {Row{700, 400, 600, 200}, Row{300, 200, 300, 160}, Row{100, 200, 400, 150},
                       Row{10000, 400, 400, 150}, Row{0, 0, 400, 150}, Row{9999, 9999, 600, 4999}}) {
    nov::AudNackControl c;
    c.UpdateAudJitterBuffState(r.a, r.b);
    EXPECT_EQ(r.base, c.ExpireBase()) << r.a << "," << r.b;
    EXPECT_EQ(r.ceiling, c.RttCeiling()) << r.a << "," << r.b;
  }
}

TEST(AudNackControl, LossIsAskedAtOnceThenEveryRttAndAHalfUntilExpiry) {
  nov::AudNackControl c;
  c.Start(true);
  EXPECT_EQ(2000, c.Queue()._keep_ms);
  c.UpdateRtt(100);
  c.OnReceivedPacket(0, 10);
  c.OnReceivedPacket(0, 12);  // 11 is missing
  struct Step {
    int64_t at;
    bool asked;
  };
  // expire 400 - 100 = 300 from the first request, interval 150
  for (const Step& s : {Step{0, true}, Step{100, false}, Step{150, false}, Step{151, true}, Step{290, false},
                        Step{302, false}, Step{400, false}}) {
    // The list must equal exactly {11} to count as asked. At 150 the interval has not been
    // exceeded, at 151 it has. At 302 another 151 ms have passed since the second request, so the
    // interval alone would allow a third; the expiry at 300 is what withholds it.
    std::list<uint16_t> out;
    c.GetLostToSend(s.at, out);
    EXPECT_EQ(s.asked, out == std::list<uint16_t>{11}) << "at " << s.at;
  }
  c.UpdateRtt(200);
  EXPECT_TRUE(c.DisableNack(0)) << "an RTT above the ceiling stops NACKs";
}

TEST(AudNackControl, LatePacketsResolveTheirEntryAndFeedTheReorderEstimate) {
  nov::AudNackControl c;
  c.Start(true);
  EXPECT_EQ(0, c.ReorderEstimate());
  c.OnReceivedPacket(0, 65530);
  c.OnReceivedPacket(0, 4);  // 65531..3 missing, across the wrap
  // The gap is counted modulo 65536: 65531 to 65535 are five numbers and 0 to 3 are four, nine in
  // total.
  EXPECT_EQ(9u, c.Queue().Items().Count());
  // The distance is taken across the wrap, 4 - 65533 = 7 modulo 65536, so the sample lands in
  // bucket 7 and the estimate is one more than that bucket, 8. The arrival also removes 65533 from
  // the queue, leaving eight of the nine entries to ask for.
  c.OnReceivedPacket(1, 65533);  // arrives 7 late
  EXPECT_EQ(1u, c.Reorder().GetNumValues());
  EXPECT_EQ(1u, c.Reorder().Count(7));
  EXPECT_EQ(8, c.ReorderEstimate());
  std::list<uint16_t> out;
  c.GetLostToSend(2, out);
  EXPECT_EQ(8u, out.size());
  for (uint16_t s : out) EXPECT_NE(65533, s);

  nov::AudNackControl wide;
  wide.Start(true);
  wide.OnReceivedPacket(0, 0);
  wide.OnReceivedPacket(0, 31);
  std::list<uint16_t> round;
  wide.GetLostToSend(0, round);
  EXPECT_EQ(25u, round.size()) << "a gap of 30 is asked at most 25 per round";

  nov::Histogram h;
  // A value beyond the buckets is counted in bucket 9, and the inverse at probability 1 answers
  // with 10, one past it. A probability of 1.5 can't be reached by any sum of buckets and gives 0.
  h.Add(40);
  EXPECT_EQ(1u, h.Count(9));
  EXPECT_EQ(10, h.InverseCdf(1.0f));
  EXPECT_EQ(0, h.InverseCdf(1.5f));
}

TEST(NovLossStatis, WindowsCountLossRunsAndRecovery) {
  nov::NovLossStatis st;
  const int64_t t0 = 10000;
  for (int s = 100; s <= 130; ++s) {
    // Of the 31 numbers 100 to 130, the run 110 to 112 and the single 120 stay out, four losses: 4
    // × 100 / 31 = 12.9, reported as 13.
    if ((s >= 110 && s <= 112) || s == 120) continue;
    st.InputSequId(t0, static_cast<uint16_t>(s));
  }
  st.InputRecoverSequId(120, nov::RECOVE_FEC, t0);
  // The number 120 is already repaired, so this resend raises the repeat count (1 × 100 / 31 = 3)
  // and leaves the NACK recoveries alone. The split is therefore one loss by FEC and one by NACK
  // out of four, 25 % each, and two of 31 stay lost, 6 %.
  st.InputRecoverSequId(120, nov::RECOVE_NACK, t0);  // a resend after the repair
  st.InputRecoverSequId(111, nov::RECOVE_NACK, t0);
  EXPECT_FALSE(st.Calculate(t0 + 1000)) << "the oldest must be more than 1000 ms old";
  ASSERT_TRUE(st.Calculate(t0 + 1001));
  st.ComputeLossRate();
  // Once calculated, the window moves past the 31 numbers it covered, so the next one starts at
  // 131.
  EXPECT_EQ(100, st.WindowStart() - 31);
  EXPECT_EQ(13u, st.LossRate());
  EXPECT_EQ(4u, st.LostCount());
  EXPECT_EQ(50, st.TotalRecoverRatio());
  EXPECT_EQ(25, st.FecRecoverRatio());
  EXPECT_EQ(25, st.NackRecoverRatio());
  EXPECT_EQ(6u, st.ResidualLossRate());
  EXPECT_EQ(3, st.RepeatRatio());
  st.InitDevmanContinueLossAndRecordDevmanPreterminfo();
  nov::DevmanLossContinueInfo runs;
  st.GetDevmanContinueLossInfo(runs);
  // The run still counts as three although 111 was recovered: runs describe what the path lost,
  // before any repair.
  EXPECT_EQ(1u, runs.counts[1]) << "one run of 3; the single loss counts nowhere";
  EXPECT_EQ(1u, runs.counts[0] + runs.counts[1] + runs.counts[8]);

  nov::NovLossStatis small;
  // The window's size is the span of sequence numbers and not the count of arrivals. Here 0 to 19
  // is one short of enough, while the two packets 0 and 26 further down span 27 numbers and do
  // make a window.
  for (int s = 0; s < 20; ++s) small.InputSequId(0, static_cast<uint16_t>(s));
  EXPECT_FALSE(small.Calculate(2000)) << "20 numbers are not a window";
  small.InputSequId(0, 20);
  EXPECT_TRUE(small.Calculate(2000));

  nov::NovLossStatis run;
  run.InputSequId(0, 0);
  run.InputSequId(0, 26);  // 25 missing
  ASSERT_TRUE(run.Calculate(2000));
  run.ComputeLossRate();
  EXPECT_EQ(80, run.LossDensity());
  uint16_t a = 0, b = 0, c = 0;
  run.GetContinueLossInfo(a, b, c);
  EXPECT_EQ(1, c);

  nov::AudRateCalculate rate;
  // Twenty packets of 100 bytes from 1000 to 1950 are 2000 bytes. The rate is due a full second
  // after the first packet, at 2000 and not at 1999: 2000 × 8 = 16000 bit/s.
  for (int i = 0; i < 20; ++i) rate.AddPacket(1000 + i * 50, 100);
  EXPECT_FALSE(rate.Calculate(1999));
  EXPECT_TRUE(rate.Calculate(2000));
  EXPECT_EQ(16000u, rate.Rate());
}

TEST(NovLossStatis, TheWindowEndsBeforeTheYoungPacketsAndRepeatsCountOnlyRecoveredNumbers) {
  nov::NovLossStatis st;
  st.InputSequId(1000, 5);
  st.InputSequId(1050, 6);
  st.InputSequId(1150, 7);  // younger than 100 ms at 1200
  nov::NovLossStatis::SeqList::iterator end;
  // At 1200 the packets are 200, 150 and 50 ms old, so 6 is the last one old enough to be judged.
  // Packets younger than that may still be overtaken by reordered ones.
  st.FindStatisEndIter(1200, end);
  EXPECT_EQ(end->second, 6);
  st.FindStatisEndIter(1060, end);
  EXPECT_EQ(end->second, 5) << "all younger than 100 ms: the oldest";

  nov::NovLossStatis::SeqList list;
  nov::NovLossStatis::InputSequ(0, 9, list);
  EXPECT_TRUE(nov::NovLossStatis::FindSeqNum(9, list));
  EXPECT_FALSE(nov::NovLossStatis::FindSeqNum(10, list));

  // Of two retransmissions only the one of a number already recovered is repeated.
  nov::NovLossStatis repeats;
  for (int s = 0; s <= 30; ++s) {
    if (s != 10 && s != 20) repeats.InputSequId(0, static_cast<uint16_t>(s));
  }
  repeats.InputRecoverSequId(10, nov::RECOVE_FEC, 0);
  repeats.StatisRepeatSequs(0, 10);
  repeats.StatisRepeatSequs(0, 20);
  ASSERT_TRUE(repeats.Calculate(2000));
  repeats.ComputeLossRate();
  EXPECT_EQ(3, repeats.RepeatRatio());  // 1 × 100 / 31
}

TEST(NovNetqObserver, FecCountStaysDefinedAndGrowsWithLoss) {
  // Loss from 0 to a peer's 255: no conversion of an infinite or huge value
  // (UBSan checks it), and while the path leaves no room for resends (a
  // congested sender's estimate) the count never falls as the loss rises.
  for (uint32_t rtt : {30u, 150u}) {
    uint16_t last = 0;
    for (uint32_t loss = 0; loss <= 255; ++loss) {
      // A fresh observer for each loss value keeps the smoothing of earlier reports out of the
      // comparison, so n depends on this loss and RTT alone.
      nov::NovNetqObserver o;
      o.UpdateNackStatus(true);
      o.SetNetCongestStatus(2);
      nov::ITrptRecvSink::NetAckInfo ack;
      ack._rtt = rtt;
      o.UpdateNetqInfo(200, ack, 1000);
      o.UpdateLossInfo(loss, 1, 1000);
      const uint32_t p = o.GetPredictLossRate();
      const uint16_t n = o.GetFecNum(p, 1, 10);
      EXPECT_LE(p, 100u);
      // Growth is required for 1 to 100 percent. Values above that, which a peer's byte can still
      // carry, must give a prediction of at most 100 and a defined count.
      if (loss > 0 && loss <= 100) {
        // A small loss may be predicted as 0, and then no parity unit is demanded.
        if (p > 0) {
          EXPECT_GE(n, 1) << "loss " << loss;
        }
        EXPECT_GE(n, last) << "loss " << loss << " rtt " << rtt;
        last = n;
      }
      if (loss == 0) {
        EXPECT_EQ(0, n);
      }
    }
  }
  // The estimator's rate bounds the parity: without room above the media
  // rate one unit, with the estimator's 1 Mbit/s what the loss calls for.
  for (uint32_t loss : {50u, 75u}) {
    // Both observers get the same reports below; the congested status set on one of them is the
    // only difference, so it alone explains the different parity counts.
    nov::NovNetqObserver roomy, tight;
    tight.SetNetCongestStatus(2);
    for (nov::NovNetqObserver* o : {&roomy, &tight}) {
      o->UpdateNackStatus(true);
      o->UpdateBitrateRatio(102400, 0, 0, 1000);
      o->UpdateLossInfo(loss, 1, 1000);
    }
    EXPECT_EQ(1048576u, roomy.SendBitRate());
    const uint32_t p = roomy.GetPredictLossRate();
    EXPECT_EQ(1, tight.GetFecNum(p, 1, 10)) << "loss " << loss;
    EXPECT_GE(roomy.GetFecNum(p, 1, 10), 2) << "loss " << loss;
  }
  nov::NovNetqObserver o;
  nov::ITrptRecvSink::NetAudAckInfo q;
  // The budget is half of this value in integer arithmetic: 400 gives 200 and 201 gives 100.
  q._values[6] = 400;
  o.UpdateNetAudAckInfo(q);
  EXPECT_EQ(200, o.DelayBudget());
  q._values[6] = 201;
  o.UpdateNetAudAckInfo(q);
  EXPECT_EQ(100, o.DelayBudget());
}

TEST(NovNetqObserver, LossTypeAndCongestedStatus) {
  nov::NovNetqObserver o;
  EXPECT_EQ(3, o.GetLossType());
  o.UpdateLossInfo(10, 1, 1000);
  EXPECT_EQ(2, o.GetLossType());
  // One report without loss brings the type back to 3 at once, unlike the congested status below,
  // which takes five zero reports in a row to clear.
  o.UpdateLossInfo(0, 0, 1500);
  EXPECT_EQ(3, o.GetLossType());
  nov::ITrptRecvSink::NetAckInfo ack;
  ack._retf = 2;
  o.UpdateNetqInfo(200, ack, 1000);
  EXPECT_EQ(2, o.NetStatus());
  ack._retf = 0;
  for (int i = 0; i < 4; ++i) o.UpdateNetqInfo(200, ack, 1000);
  EXPECT_EQ(2, o.NetStatus()) << "four zero reports keep the congestion";
  o.UpdateNetqInfo(200, ack, 1000);
  EXPECT_EQ(0, o.NetStatus());
  o.UpdateBitrateRatio(150000, 100000, 40000, 1000);
  EXPECT_EQ(102400u, o.MediaBitrate());
}

TEST(JitterDelayStatis, SteadySpacingIsNormalAndDelayJumpsShowAsJitter) {
  nov::JitterDelayStatis st;
  for (int i = 0; i < 200; ++i) st.InputTimeStamp(i * 20, 1000 + i * 20);
  EXPECT_EQ(nov::NET_STATUS_NORMAL, st.GetNetStatus());
  EXPECT_EQ(0u, st.GetJitterDelay());
  EXPECT_EQ(0, st.Step());
  // This packet arrives 80 ms later than the steady 20 ms spacing predicts.
  st.InputTimeStamp(200 * 20, 1000 + 200 * 20 + 80);
  EXPECT_GT(st.GetJitterDelay(), 0u);
  nov::JitterDelayStatis grow;
  // Arrivals are 23 ms apart for timestamps 20 ms apart, so each packet is 3 ms later than the one
  // before and the last is 1197 ms behind.
  for (int i = 0; i < 400; ++i) grow.InputTimeStamp(i * 20, 1000 + i * 23);
  EXPECT_NE(nov::NET_STATUS_NORMAL, grow.GetNetStatus()) << "a growing delay is over-use";
}

TEST(AimdRateControl, DecreaseByBetaIncreaseByEightPercentWithinTheClamp) {
  nov::AimdRateControl c;
  EXPECT_EQ(3145728u, c.Update(nov::NET_STATUS_NORMAL, 500000, 1000));
  EXPECT_EQ(3145728u, c.Update(nov::NET_STATUS_UNDERUSE, 500000, 1100));
  EXPECT_FALSE(c.IsInit()) << "normal and underuse verdicts wait for the first rate";
  // An over-use verdict sets the rate to 0.85 of the acknowledged rate, not of the current
  // estimate: 500000 gives 425000, and 300000 below gives 255000. It also counts as the first
  // rate, so it needs no earlier initialisation.
  EXPECT_EQ(425000u, c.Update(nov::NET_STATUS_OVERUSE, 500000, 2000));
  EXPECT_TRUE(c.IsInit());
  EXPECT_EQ(425000u, c.Update(nov::NET_STATUS_OVERUSE, 300000, 2299)) << "within rtt + 300 nothing changes";
  EXPECT_EQ(255000u, c.Update(nov::NET_STATUS_OVERUSE, 300000, 2300));
  c.Capacity().Reset();
  // hold, then increase: 8 % the first time, 1.08^0.5 - 1 after 500 ms
  EXPECT_EQ(255000u, c.Update(nov::NET_STATUS_UNDERUSE, 300000, 2400));
  // The exponent is the time since the last change in seconds. From 2300 to 2500 that is 0.2,
  // adding 3955 to give 258955; the 500 ms that follow add 10158. The unit is truncated, so the
  // expected value has to be cast in the same way.
  const uint32_t first = c.Update(nov::NET_STATUS_NORMAL, 300000, 2500);
  EXPECT_EQ(255000u + static_cast<uint32_t>(255000 * (std::pow(1.08, 0.2) - 1)), first);
  const uint32_t second = c.Update(nov::NET_STATUS_NORMAL, 300000, 3000);
  EXPECT_EQ(first + static_cast<uint32_t>(first * (std::pow(1.08, 0.5) - 1)), second);
  for (int i = 0; i < 100; ++i) c.Update(nov::NET_STATUS_NORMAL, 100000, 4000 + i * 1000);
  // The cap of 1.5 × 100000 + 10240 = 160240 limits increases but need not pull down a rate that
  // is already higher. Second is about 269113, hence the larger of the two as the bound.
  EXPECT_LE(c.Current(), std::max<uint32_t>(160240, second)) << "never above 1.5 x acked + 10240 by an increase";
  // The calls are a second apart, so none falls within the 300 ms guard. A decrease would ask for
  // 850, and the floor holds it at kMinBitrate.
  for (int i = 0; i < 50; ++i) c.Update(nov::NET_STATUS_OVERUSE, 1000, 200000 + i * 1000);
  EXPECT_EQ(nov::AimdRateControl::kMinBitrate, c.Current());
  // Eight percent a second over 100 ms would add only about 8 bit/s to a rate of 1000.
  EXPECT_EQ(1000u, c.MultiplicativeRateIncrease(1000, 0, 100)) << "at least 1000 bit/s";

  nov::LinkCapacityEstimator cap;
  cap.estimate_kbps = 500;
  EXPECT_EQ(542u * 1024, cap.UpperBound());
  // Samples swinging between 100 and 3000 kbit/s push the deviation to its upper limit, and the
  // steady ones after them let it shrink to the lower. That limit is the float 0.4 widened to
  // double, which is why the literal has so many digits.
  for (int i = 0; i < 200; ++i) cap.Update(i % 2 ? 100 << 10 : 3000 << 10, 0.5);
  EXPECT_LE(cap.deviation_kbps, 2.5);
  for (int i = 0; i < 200; ++i) cap.Update(700 << 10, 0.5);
  EXPECT_GE(cap.deviation_kbps, 0.4000000059604645);
}

}  // namespace
