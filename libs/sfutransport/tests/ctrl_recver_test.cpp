// The control receiver: state tracking over late PDUs, the rate windows and
// the probe acknowledgements they produce, jitter and loss verdicts, and the
// delay base that follows a moved path.
#include <gtest/gtest.h>

#include <vector>

#include "nov_ctrl_recver.h"
#include "trace_capture.h"

namespace {

using nov::AckFields;
using nov::MediaDataPduHeader;
using nov::NovCtrlRecv;

struct AckSink : nov::INovCtrlRecvOwner {
  void SendAck(const AckFields& ack, int64_t now) override { acks.push_back({ack, now}); }
  std::vector<std::pair<AckFields, int64_t>> acks;
};

// Feeds media PDUs of one state, `step` ms apart, each `delay` ms in flight.
struct Feeder {
  explicit Feeder(NovCtrlRecv& r) : recv(r) {}
  void Pdu(uint8_t state, int64_t delay, uint32_t len = 1000) {
    recv.SetCCStat(MediaDataPduHeader(nov::DASTPT_MEDDATA, state, sequ++, static_cast<uint32_t>(ts)), ts + delay,
                   len);
    ts += step;
  }
  // PDUs until the sink holds one more acknowledgement; false after 200.
  bool UntilAck(AckSink& sink, uint8_t state, int64_t delay, uint32_t len = 1000) {
    const size_t before = sink.acks.size();
    for (int i = 0; i < 200 && sink.acks.size() == before; ++i) Pdu(state, delay, len);
    return sink.acks.size() > before;
  }
  NovCtrlRecv& recv;
  int64_t ts = 100000;
  int64_t step = 20;
  uint16_t sequ = 0;
};

TEST(NovCtrlRecv, StateFollowsNewerSendTimesOnly) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint8_t, uint32_t>> pdus;  // state, send time
    uint8_t cst;
    uint8_t oldcst;
    bool stchanged;
    uint32_t underline;
  };
  const std::vector<Row> rows = {
      {"state 0 is ignored", {{0, 5}}, 0, 0, false, 0},
      {"first state", {{1, 5}}, 1, 0, true, 5},
      {"same state, newer time", {{1, 5}, {1, 9}}, 1, 0, false, 9},
      {"same state, older time", {{1, 9}, {1, 5}}, 1, 0, false, 9},
      {"a change", {{1, 5}, {2, 9}}, 2, 1, true, 9},
      {"late PDU of the earlier state", {{1, 5}, {2, 9}, {1, 7}}, 2, 1, false, 9},
      {"equal time does not switch", {{1, 5}, {2, 9}, {1, 9}}, 2, 1, false, 9},
      {"newer time of another state switches", {{1, 5}, {2, 9}, {3, 12}}, 3, 2, true, 12},
      {"across the 32-bit wrap", {{1, 0xFFFFFFF0u}, {2, 4}}, 2, 1, true, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    nov::CStatContex s;
    for (const auto& [state, tsc] : row.pdus) s.SetStatTsc(state, tsc);
    EXPECT_EQ(row.cst, s.cst);
    EXPECT_EQ(row.oldcst, s.oldcst);
    EXPECT_EQ(row.stchanged, s.stchanged);
    EXPECT_EQ(row.underline, s.underline_tsc);
  }
}

TEST(NovCtrlRecv, StartupAcknowledgementEchoesTheSendTime) {
  AckSink sink;
  sfutest::TraceCapture trace;
  NovCtrlRecv recv(&sink, "conf", 7);
  Feeder f(recv);
  f.step = 10;
  // Window of the start-up state: more than 4 PDUs and at least 180 ms.
  for (int i = 0; i < 18; ++i) f.Pdu(nov::TCCST_STARTUP, 30);
  EXPECT_TRUE(sink.acks.empty());
  const uint32_t lastTs = static_cast<uint32_t>(f.ts);
  f.Pdu(nov::TCCST_STARTUP, 30);
  ASSERT_EQ(1u, sink.acks.size());
  const AckFields& a = sink.acks[0].first;
  EXPECT_EQ(0x05, a._flags);
  EXPECT_EQ(0xFFFF, a._echo_sequ);
  EXPECT_EQ(0, a._hold_ms);
  EXPECT_EQ(lastTs, a._echo_ts);
  EXPECT_EQ(lastTs + 30, sink.acks[0].second);
  EXPECT_EQ(18u * 1000 * 8000 / 180, a._probe._rate);
  EXPECT_EQ(0, a._probe._jitt);
  EXPECT_EQ(0, a._probe._retf);
  EXPECT_EQ(1u, trace.Count("startup jbase=30 this="));

  // The normal window: more than 16 PDUs and at least 300 ms.
  sink.acks.clear();
  f.step = 20;
  for (int i = 0; i < 16; ++i) f.Pdu(nov::TCCST_NORMAL, 30);
  EXPECT_TRUE(sink.acks.empty());
  f.Pdu(nov::TCCST_NORMAL, 30);
  EXPECT_EQ(1u, sink.acks.size());
  EXPECT_EQ(1u, trace.Count("startup jbase=")) << "merged once";
}

TEST(NovCtrlRecv, NoAcknowledgementWithoutStateOrWhileDraining) {
  for (uint8_t state : {nov::TCCST_NONE, nov::TCCST_DRAIN, nov::TCCST_PROBE_JITTER}) {
    SCOPED_TRACE(static_cast<int>(state));
    AckSink sink;
    sfutest::TraceCapture trace;
    NovCtrlRecv recv(&sink, "conf", 7);
    Feeder f(recv);
    for (int i = 0; i < 60; ++i) f.Pdu(state, 30);
    EXPECT_TRUE(sink.acks.empty());
    EXPECT_EQ(state == nov::TCCST_NONE ? 60u : 0u, trace.Count("SetCCStat cst=none this="));
  }
}

TEST(NovCtrlRecv, JitterAgainstTheBaseAndItsClamp) {
  AckSink sink;
  sfutest::TraceCapture trace;
  NovCtrlRecv recv(&sink, "conf", 7);
  Feeder f(recv);
  for (int i = 0; i < 17; ++i) f.Pdu(nov::TCCST_NORMAL, 30);
  f.Pdu(nov::TCCST_NORMAL, 40030);
  ASSERT_EQ(1u, sink.acks.size());
  EXPECT_EQ(32767, sink.acks[0].first._probe._jitt);
  EXPECT_TRUE(trace.Contains("SetCCStat invalid ts=")) << "arrival gap 40 s beyond the send gap";
  nov::NetTrptStatis st;
  recv.FillRecvStatis(st);
  EXPECT_EQ(40000u, st.jitter);

  // Arriving faster than the base gives a negative jitter; statistics show 0.
  NovCtrlRecv early(&sink, "conf", 8);
  Feeder g(early);
  sink.acks.clear();
  g.Pdu(nov::TCCST_NORMAL, 50);
  ASSERT_TRUE(g.UntilAck(sink, nov::TCCST_NORMAL, 20));
  EXPECT_EQ(-30, sink.acks.back().first._probe._jitt);
  early.FillRecvStatis(st);
  EXPECT_EQ(0u, st.jitter);
}

TEST(NovCtrlRecv, PersistentJitterAndLossSetTheCongestionFlags) {
  AckSink sink;
  NovCtrlRecv recv(&sink, "conf", 7);
  Feeder f(recv);
  f.Pdu(nov::TCCST_NORMAL, 30);
  // A queue building up: jitter from 100 ms upwards, never one level the
  // delay base could move to.
  std::vector<uint32_t> rates;
  for (int k = 0; k < 5; ++k) {
    const size_t before = sink.acks.size();
    for (int i = 0; i < 200 && sink.acks.size() == before; ++i) {
      f.Pdu(nov::TCCST_NORMAL, 130 + 2 * f.sequ, 5000 - 900 * k);
    }
    ASSERT_GT(sink.acks.size(), before);
    rates.push_back(sink.acks.back().first._probe._rate);
    EXPECT_EQ(k == 4 ? 1 : 0, sink.acks.back().first._probe._retf) << k;
  }
  EXPECT_EQ(recv._rate_check._samples[1].rate, rates[4])
      << "the largest of the four newest samples replaces the measured rate";
  EXPECT_GT(rates[4], recv._rate_check._samples[4].rate);

  // Six losses of 5 % or more mark a bottleneck; with jitter congestion the rate stays.
  for (int i = 0; i < 6; ++i) recv.UpdateLossRate(5);
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_NORMAL, 130 + 2 * f.sequ, 1000));
  EXPECT_EQ(3, sink.acks.back().first._probe._retf);

  // Calm path, loss bottleneck alone: the rate is the bottleneck rate.
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_NORMAL, 30, 1000));
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_NORMAL, 30, 1000));
  EXPECT_EQ(2, sink.acks.back().first._probe._retf);
  EXPECT_EQ(recv._rate_check.GetBottneckRate(), sink.acks.back().first._probe._rate);
  EXPECT_GT(sink.acks.back().first._probe._rate, recv._rate_check._samples.back().rate);

  // Entering Probe clears both histories; in Probe nothing is added to them.
  const size_t before = sink.acks.size();
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_PROBE, 200, 1000));
  EXPECT_GT(sink.acks.size(), before);
  EXPECT_EQ(0, sink.acks.back().first._probe._retf);
  recv.UpdateLossRate(50);
  EXPECT_TRUE(recv._rate_check._samples.empty());
  EXPECT_TRUE(recv._bottleneck._losses.empty());
}

TEST(NovCtrlRecv, DelayBaseFollowsAMovedPath) {
  AckSink sink;
  sfutest::TraceCapture trace;
  NovCtrlRecv recv(&sink, "conf", 7);
  Feeder f(recv);
  for (int i = 0; i < 5; ++i) f.Pdu(nov::TCCST_STARTUP, 30);
  ASSERT_TRUE(trace.Contains("startup jbase=30"));
  // The path's delay rises by 80 ms and stays: after about a second of
  // history the jitter is measured from the new level.
  for (int i = 0; i < 100; ++i) f.Pdu(nov::TCCST_NORMAL, 110);
  EXPECT_TRUE(trace.Contains("CheckUpdateJittBase jbase=110 this="));
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_NORMAL, 110));
  EXPECT_EQ(0, sink.acks.back().first._probe._jitt);

  // Probing for jitter collects a new base that Normal then measures from.
  trace.Clear();
  for (int i = 0; i < 10; ++i) f.Pdu(nov::TCCST_PROBE_JITTER, 60);
  f.Pdu(nov::TCCST_NORMAL, 60);
  EXPECT_TRUE(trace.Contains("SetCCStat jbase=60 this="));
  ASSERT_TRUE(f.UntilAck(sink, nov::TCCST_NORMAL, 70));
  EXPECT_EQ(10, sink.acks.back().first._probe._jitt);
}

}  // namespace
