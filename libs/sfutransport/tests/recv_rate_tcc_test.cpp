// The delay-gradient receive evaluator: the received-rate history, arrival
// grouping by send time, the spike filter, and the verdict it reports in
// the acknowledgement flags, at once when overuse begins.
#include <gtest/gtest.h>

#include <vector>

#include "nov_recv_rate_tcc.h"
#include "trace_capture.h"

namespace {

using nov::experimental::NovRecvRateEvaluateTcc;
using nov::experimental::RecvRateHistory;

// Packets with made-up send and arrival times go straight into the receive evaluator, and AckSink
// keeps the acknowledgements it sends out with their times. The first tests take the stages one by
// one: bytes into time slots, packets into groups, and the check that tells a spike from real
// congestion. A later test runs them together through SetCCStat, with a steady stream, a growing
// queue and a queue that stops growing, and reads the verdict from the flags. The last one checks
// which evaluator the factory builds.
struct AckSink : nov::INovCtrlRecvOwner {
  void SendAck(const nov::AckFields& ack, int64_t now) override { acks.push_back({ack, now}); }
  std::vector<std::pair<nov::AckFields, int64_t>> acks;
};

TEST(RecvRateHistory, RateOverTheNewestSlots) {
  RecvRateHistory h;
  for (int64_t t : {1000, 1010, 1020}) h.AddBytes(300, t);
  EXPECT_TRUE(h._slots.empty());
  // Bytes * 8000 / ms gives bits per second: 900 bytes over 30 ms are 240000.
  EXPECT_EQ(300u * 3 * 8000 / 30, h.GetLatestBps(400, 1030)) << "only the open slot, 30 ms old";
  // At 30 ms the open slot is closed and stored with its 900 bytes, and these 300 start the next
  // one.
  h.AddBytes(300, 1030);
  ASSERT_EQ(1u, h._slots.size());
  EXPECT_EQ(990, h._slots.back().start) << "rounded down to the slot length";
  EXPECT_EQ(900u, h._slots.back().bytes);
  // The time now runs from the stored start: 1200 bytes over 1040 - 990 = 50 ms are 192000.
  EXPECT_EQ(1200u * 8000 / 50, h.GetLatestBps(400, 1040));

  // 60 slots of 375 bytes: 50 kept; a window past the span is the span.
  RecvRateHistory k;
  for (int64_t t = 3000; t < 3000 + 60 * 30; t += 30) k.AddSlot(375, t);
  EXPECT_EQ(50u, k._slots.size());
  // The slots kept start at 3300 up to 4770, so at 4800 the history spans 1500 ms and a longer
  // window adds nothing. The window of 300 below takes in 11 slots from 4470 on: 4125 bytes over
  // 330 ms are 100000.
  EXPECT_EQ(k.GetLatestBps(1500, 4800), k.GetLatestBps(9000, 4800));
  // Window 300 at 4800: boundary 4500; the slots 4770 ... 4500 and the first before it.
  EXPECT_EQ(static_cast<uint32_t>(11 * 375 * 8000.0f / 330), k.GetLatestBps(300, 4800));
}

TEST(NovRecvRateEvaluateTcc, GroupsBySendTime) {
  struct Pkt {
    int64_t send;
    int64_t arrival;
    bool produced;
    // Expected distance in send time between two finished groups, with `a` as the distance in
    // arrival time.
    int64_t s;
    int64_t a;
  };
  struct Row {
    const char* what;
    std::vector<Pkt> pkts;
  };
  // A result comes only when a packet opens a third group, for the two before it. In the second
  // row the first group ends with 102 sent and 153 arrived, so the next one, 110 and 160, gives 8
  // and 7. In the burst row 120 arrives just 3 ms after 110 and joins it, hence 20 and 13.
  const std::vector<Row> rows = {
      {"first packet, then one group each",
       {{100, 150, false, 0, 0}, {110, 160, false, 0, 0}, {120, 172, true, 10, 10}, {130, 181, true, 10, 12}}},
      {"same send time and within 2 ms stay in the group",
       {{100, 150, false, 0, 0}, {100, 151, false, 0, 0}, {102, 153, false, 0, 0}, {110, 160, false, 0, 0},
        {120, 171, true, 8, 7}}},
      {"a burst stays in the group",
       {{100, 150, false, 0, 0}, {110, 160, false, 0, 0}, {120, 163, false, 0, 0}, {130, 175, true, 20, 13}}},
      {"sent before the group", {{100, 150, false, 0, 0}, {90, 150, false, 0, 0}, {110, 160, false, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AckSink sink;
    NovRecvRateEvaluateTcc r(&sink, "c", 1);
    for (size_t i = 0; i < row.pkts.size(); ++i) {
      const Pkt& p = row.pkts[i];
      int64_t s = -1;
      int64_t a = -1;
      EXPECT_EQ(p.produced, r.ComputeDeltas(p.send, p.arrival, s, a)) << i;
      if (p.produced) {
        EXPECT_EQ(p.s, s) << i;
        EXPECT_EQ(p.a, a) << i;
      }
    }
  }

  // Groups arriving out of order: a fresh receiver resets at once, later
  // only the third in a row resets.
  sfutest::TraceCapture trace;
  AckSink sink;
  NovRecvRateEvaluateTcc r(&sink, "c", 1);
  int64_t s = 0;
  int64_t a = 0;
  // The group's last packet (sent 1 ms after its first) arrived before the
  // previous group's.
  auto reordered = [&](int64_t t) {
    // For t = 100 the arrivals are 200, 210 and 150, so the second group ends 50 ms before the
    // first one did.
    r.ComputeDeltas(t, t + 100, s, a);
    r.ComputeDeltas(t + 10, t + 110, s, a);
    r.ComputeDeltas(t + 11, t + 50, s, a);
  };
  reordered(100);
  EXPECT_FALSE(r.ComputeDeltas(120, 215, s, a));
  EXPECT_EQ(1u, trace.Count("out of order, resetting."));
  // A last arrival of 0 shows that the groups were cleared.
  EXPECT_EQ(0, r._cur.last_arrival);
  reordered(300);
  EXPECT_FALSE(r.ComputeDeltas(320, 415, s, a));
  EXPECT_FALSE(r.ComputeDeltas(330, 425, s, a));
  EXPECT_EQ(1u, trace.Count("out of order, resetting.")) << "two in a row";
  EXPECT_NE(0, r._cur.last_arrival);
  EXPECT_FALSE(r.ComputeDeltas(340, 435, s, a));
  EXPECT_EQ(2u, trace.Count("out of order, resetting.")) << "the third";
}

TEST(NovRecvRateEvaluateTcc, SpikesAreNoCongestion) {
  struct Row {
    const char* what;
    std::vector<int64_t> deltas;
    int32_t delay;
    bool fake;
    bool logged;
  };
  // The spread rows total 24, enough to pass the limit of 21, and differ only in the delay: 41 is
  // real congestion and 40 is not. The rows with logged false are settled by a small total or a
  // short delay before anything is traced.
  const std::vector<Row> rows = {
      {"no deltas", {}, 100, true, false},
      {"total under 21", {4, 4, 4, 4, 4}, 100, true, false},
      {"one dominates", {1, 1, 1, 1, 30}, 100, true, true},
      {"spread, delay 41", {1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3}, 41, false, true},
      {"spread, delay 40", {1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3}, 40, true, false},
      {"three above the mean", {1, 1, 1, 1, 1, 1, 6, 6, 6}, 100, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AckSink sink;
    sfutest::TraceCapture trace;
    NovRecvRateEvaluateTcc r(&sink, "c", 1);
    // Sets the filter's inputs directly, so the result does not depend on how packets would have
    // produced them.
    r._delay_deltas.assign(row.deltas.begin(), row.deltas.end());
    r._delay._delay = row.delay;
    EXPECT_EQ(row.fake, r.IsFakeCongestion());
    EXPECT_EQ(row.logged, trace.Contains("IsFakeCongestion[TCC] delay="));
  }
}

TEST(NovRecvRateEvaluateTcc, VerdictInTheFlagsAndAtOnceOnOveruse) {
  AckSink sink;
  NovRecvRateEvaluateTcc r(&sink, "c", 1);
  uint16_t sequ = 0;
  int64_t growth = 0;
  // Sends 1000 bytes that arrive 30 ms later plus `extra`, which plays the part of the queueing
  // delay.
  auto pdu = [&](int64_t send, int64_t extra) {
    r.SetCCStat(nov::MediaDataPduHeader(nov::DASTPT_MEDDATA, nov::TCCST_NORMAL, sequ++, static_cast<uint32_t>(send)),
                send + 30 + extra, 1000);
  };
  int64_t t = 10000;
  for (int i = 0; i < 60; ++i, t += 10) pdu(t, 0);
  ASSERT_FALSE(sink.acks.empty());
  // The top two flag bits carry the state: 1 gives 0x40 for normal and 2 gives 0x80 for overuse.
  for (const auto& [ack, now] : sink.acks) EXPECT_EQ(0x40, ack._probe._retf & 0xC0) << "normal";
  const uint32_t steadyRate = sink.acks.back().first._probe._rate;
  EXPECT_NEAR(800000.0, steadyRate, 80000.0) << "1000 bytes every 10 ms";

  // A queue builds up: 1 or 3 ms more per packet.
  sink.acks.clear();
  size_t firstOveruse = 0;
  for (int i = 0; i < 100 && firstOveruse == 0; ++i, t += 10) {
    growth += (i % 2) ? 3 : 1;
    pdu(t, growth);
    for (size_t k = 0; k < sink.acks.size(); ++k) {
      // Stored as index plus one, so 0 can mean that no overuse was seen yet.
      if ((sink.acks[k].first._probe._retf & 0xC0) == 0x80) firstOveruse = k + 1;
    }
  }
  ASSERT_NE(0u, firstOveruse) << "overuse reported";
  const auto& over = sink.acks[firstOveruse - 1].first;
  // The loop has already moved t on by 10, so t - 10 is the send time of the last packet.
  EXPECT_EQ(static_cast<uint32_t>(t - 10), over._echo_ts) << "sent with the packet that showed it";
  EXPECT_GE(over._probe._jitt, 41);
  EXPECT_EQ(2, r._bw_state);

  // The queue holds steady: the verdict passes through 0 back to normal.
  std::vector<int32_t> states = {r._bw_state};
  // With growth fixed the packets are late by a constant amount, so the delay no longer rises and
  // the state can recover.
  for (int i = 0; i < 400 && r._bw_state != 1; ++i, t += 10) {
    pdu(t, growth);
    if (r._bw_state != states.back()) states.push_back(r._bw_state);
  }
  EXPECT_EQ((std::vector<int32_t>{2, 0, 1}), states);
}

}  // namespace

namespace {

TEST(NovRecvRateEvaluateTcc, ChosenByTheTccFeature) {
  AckSink sink;
  std::unique_ptr<nov::INovRecvRateEvaluateApi> e;
  // Only the bit 0x10 decides: 0x111 and 0x010 have it, 0x101 and 0x000 do not.
  for (uint32_t feam : {0x111u, 0x010u, 0x101u, 0x000u}) {
    SCOPED_TRACE(feam);
    EXPECT_EQ(CM_OK, nov::INovRecvRateEvaluateApi::CreateInstance(e, &sink, "c", 3, {feam, 0}));
    const bool tcc = dynamic_cast<NovRecvRateEvaluateTcc*>(e.get()) != nullptr;
    EXPECT_EQ((feam & 0x10) != 0, tcc);
    // Holds for either choice, so the TCC evaluator can also be used as a NovCtrlRecv.
    EXPECT_NE(nullptr, dynamic_cast<nov::NovCtrlRecv*>(e.get()));
  }
}

}  // namespace
