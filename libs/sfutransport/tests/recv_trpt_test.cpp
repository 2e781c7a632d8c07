// The receive side of the media transport: its context and the media receive
// transport with the experimental receiver. The independent peer writes the
// media, FEC, retransmission and feedback PDUs we receive and reads every
// feedback PDU we send; time runs on the manual clock and the work timer is
// ticked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CmClock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "nov_aud_recv_trapt.h"
#include "nov_receiver2.h"
#include "nov_receiver_variants.h"
#include "nov_recv_trpt_context.h"
#include "trace_capture.h"
#include "trpt_rigs.h"
#include "wire_codec.h"

namespace {

using nlohmann::json;
using sfutest::Bytes;
using sfutest::FromHex;
using sfutest::HexOf;
using sfutest::Payload;
using sfutest::ToHex;
using Rig = sfutest::RecvRig;
using Sink = sfutest::RecvSink;

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  void TearDown() override { CmClock::SetManualForTesting(false); }
};

class RecvTrptPeer : public ManualClock {
 protected:
  void SetUp() override {
    ManualClock::SetUp();
    if (!m_peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_peer.Why());
  }

  std::vector<Bytes> EncodeMany(const json& items) {
    const json answer = m_peer.Request({{"op", "encode_many"}, {"items", items}});
    EXPECT_EQ(0, answer.value("rc", -1)) << answer.dump();
    std::vector<Bytes> out;
    if (answer.contains("hex")) {
      for (const auto& h : answer["hex"]) out.push_back(FromHex(h.get<std::string>()));
    }
    return out;
  }
  Bytes Encode(const std::string& kind, const json& fields) {
    auto out = EncodeMany(json::array({{{"kind", kind}, {"fields", fields}}}));
    return out.empty() ? Bytes{} : out[0];
  }
  static json Media(uint16_t sequ, size_t len, uint8_t cc = 2) {
    return {{"kind", "media"},
            {"fields",
             {{"type", 1}, {"cc", cc}, {"sequ", sequ}, {"ts", sequ * 10}, {"payload", HexOf(Payload(sequ, len))}}}};
  }
  // A retransmission PDU carrying the cached copy of `sequ` under number `nack_sequ`.
  Bytes Retransmission(uint16_t nack_sequ, uint16_t sequ, size_t len) {
    const Bytes cached = Encode("cached", {{"dtype", 1}, {"csequ", sequ}, {"payload", HexOf(Payload(sequ, len))}});
    return Encode("media", {{"type", 4}, {"cc", 2}, {"sequ", nack_sequ}, {"ts", 1}, {"payload", ToHex(cached)}});
  }
  // The FEC PDUs of the group of raw units `beg`.. with `lens`, numbered from beg + lens.size().
  std::vector<Bytes> FecGroup(uint16_t beg, const std::vector<size_t>& lens, int f) {
    json raws = json::array();
    for (size_t i = 0; i < lens.size(); ++i) {
      const uint16_t s = static_cast<uint16_t>(beg + i);
      raws.push_back(ToHex(Encode("cached", {{"dtype", 1}, {"csequ", s}, {"payload", HexOf(Payload(s, lens[i]))}})));
    }
    const json parity = m_peer.Request({{"op", "fec_parity"}, {"raws", raws}, {"f", f}});
    EXPECT_EQ(0, parity.value("rc", -1)) << parity.dump();
    json items = json::array();
    for (int i = 0; i < f && parity.contains("parity"); ++i) {
      items.push_back({{"kind", "fec"},
                       {"fields",
                        {{"cc", 2},
                         {"sequ", static_cast<uint16_t>(beg + lens.size() + i)},
                         {"beg", beg},
                         {"raw", lens.size()},
                         {"idx", i},
                         {"fnum", f},
                         {"lenp", parity["lenp"][i]},
                         {"payload", parity["parity"][i]}}}});
    }
    return EncodeMany(items);
  }
  // Every feedback PDU the sink sent, as the peer reads it; each must decode.
  std::vector<json> Feedback(const Sink& sink) {
    const json answer = m_peer.Request({{"op", "decode_many"}, {"kind", "feedback"}, {"hex", sink.ctrl}});
    std::vector<json> out;
    for (const auto& item : answer.value("items", json::array())) {
      EXPECT_EQ(0, item.value("rc", -1)) << item.dump();
      out.push_back(item["fields"]);
    }
    return out;
  }
  // The NACK lists among them, in order.
  std::vector<std::vector<int>> NackLists(const Sink& sink) {
    std::vector<std::vector<int>> out;
    for (const json& f : Feedback(sink)) {
      if (f.value("flags", 0) & 0x10) out.push_back(f["nack"].get<std::vector<int>>());
    }
    return out;
  }

  beamora::testing::SfuPeer m_peer;
};

TEST_F(RecvTrptPeer, EachUnitIsDeliveredOnceThroughDuplicatesFecAndLateCopies) {
  Rig rig;
  ASSERT_EQ(CM_OK, rig.start_rc);
  const std::vector<size_t> lens = {100, 1221, 400, 37};
  std::vector<Bytes> media;
  for (uint16_t s = 0; s < 4; ++s) media.push_back(EncodeMany(json::array({Media(s, lens[s])}))[0]);
  const std::vector<Bytes> fec = FecGroup(0, lens, 2);
  ASSERT_EQ(2u, fec.size());

  rig.Feed(media[0]);
  rig.Feed(media[0]);  // a network duplicate
  rig.Feed(media[3]);
  rig.Feed(fec[0]);
  EXPECT_EQ(2u, rig.sink.media.size()) << "three of four units cannot restore the group";
  rig.Feed(fec[1]);
  rig.Feed(media[1]);                         // the original after its FEC recovery
  rig.Feed(Retransmission(900, 2, lens[2]));  // and a retransmission of the other
  rig.Feed(fec[1]);

  const std::vector<std::string> want = {Payload(0, lens[0]), Payload(3, lens[3]), Payload(1, lens[1]),
                                         Payload(2, lens[2])};
  EXPECT_EQ(want, rig.sink.media);
  rig.Tick(200);
  for (const auto& list : NackLists(rig.sink)) ADD_FAILURE() << "unexpected NACK of " << ::testing::PrintToString(list);
}

// The first request after the retry interval (20 ms on video, 60 on data),
// the next ones each a smoothed round trip later again, until the give-up.
TEST_F(RecvTrptPeer, MissingNumbersAreAskedForAtTheRetryIntervalUntilGivenUp) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    uint32_t rtt;  // 0: none measured, the smoothed round trip starts at 50
    int64_t first;
    int64_t retry;
    int64_t give_up;
  };
  for (const Row& row : {Row{nov::MEDTRPT_APP_VIDEO, 0, 20, 70, 600}, Row{nov::MEDTRPT_APP_DATA, 0, 60, 110, 2700},
                         Row{nov::MEDTRPT_APP_VIDEO, 200, 20, 108, 600}}) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << ", rtt " << row.rtt);
    Rig rig(row.type);
    ASSERT_EQ(CM_OK, rig.start_rc);
    if (row.rtt) rig.Media().SetRTT(row.rtt);
    rig.Feed(EncodeMany(json::array({Media(10, 50), Media(11, 50), Media(14, 50)})));
    const int64_t lost_at = CmClock::NowMs();
    rig.Tick(row.give_up + 200);
    std::vector<int64_t> asked;  // when 12 was asked for, after the loss was seen
    const auto feedback = Feedback(rig.sink);
    ASSERT_EQ(feedback.size(), rig.sink.ctrl_times.size());
    for (size_t i = 0; i < feedback.size(); ++i) {
      if (!(feedback[i].value("flags", 0) & 0x10)) continue;
      EXPECT_EQ((std::vector<int>{12, 13}), feedback[i]["nack"].get<std::vector<int>>());
      asked.push_back(rig.sink.ctrl_times[i] - lost_at);
    }
    ASSERT_GE(asked.size(), 2u);
    EXPECT_GE(asked.front(), row.first);
    EXPECT_LE(asked.front(), 2 * row.first);
    for (size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], row.retry);
    EXPECT_LT(asked.back(), row.give_up) << "no request after the give-up time";
    EXPECT_GE(asked.back(), row.give_up - 2 * row.retry - 20);
  }
}

TEST_F(RecvTrptPeer, ARetransmissionEndsTheRequestsAndFecNumbersAreNeverAsked) {
  Rig rig;
  ASSERT_EQ(CM_OK, rig.start_rc);
  rig.Feed(EncodeMany(json::array({Media(0, 80), Media(1, 80), Media(3, 80)})));
  rig.Tick(40);
  ASSERT_FALSE(NackLists(rig.sink).empty());
  rig.Feed(Retransmission(7, 2, 80));
  EXPECT_EQ(Payload(2, 80), rig.sink.media.back());
  rig.sink.ctrl.clear();
  rig.sink.ctrl_times.clear();

  // Group 4..7 with FEC 8 and 9: FEC 9 is lost, then media 10 follows.
  const std::vector<size_t> lens = {60, 60, 60, 60};
  const auto fec = FecGroup(4, lens, 2);
  ASSERT_EQ(2u, fec.size());
  rig.Feed(EncodeMany(json::array({Media(4, 60), Media(5, 60), Media(6, 60), Media(7, 60)})));
  rig.Feed(fec[0]);
  rig.Feed(EncodeMany(json::array({Media(10, 60)})));
  rig.Tick(200);
  for (const auto& list : NackLists(rig.sink)) ADD_FAILURE() << "unexpected NACK of " << ::testing::PrintToString(list);
  EXPECT_EQ(9u, rig.sink.media.size());
}

TEST_F(RecvTrptPeer, LossReportsCoverAHundredNumbersAndThePeerReadsThem) {
  Rig rig;
  ASSERT_EQ(CM_OK, rig.start_rc);
  json items = json::array();
  int lost = 0;
  for (uint16_t s = 0; s < 400; ++s) {
    if (s % 20 == 7) {
      ++lost;
      continue;
    }
    items.push_back(Media(s, 200));
  }
  for (const Bytes& pdu : EncodeMany(items)) {
    rig.Feed(pdu);
    CmClock::Advance(3);
  }
  std::vector<json> reports;
  for (const json& f : Feedback(rig.sink)) {
    if (f.value("flags", 0) & 0x02) reports.push_back(f);
  }
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(380u, rig.sink.media.size());
  const json& last = reports.back();
  EXPECT_GE(last.value("loss_rate", 0), 4);
  EXPECT_LE(last.value("loss_rate", 0), 6);
  EXPECT_LE(last.value("loss_total", 1000), static_cast<uint32_t>(lost) + 1);
  nov::NetTrptStatis st;
  EXPECT_EQ(CM_OK, rig.trpt->GetReceiveTrptStatis(st));
  EXPECT_EQ(static_cast<uint32_t>(last.value("loss_rate", 0)), st.plr);
  EXPECT_GT(st.bitrate, 0u);
}

TEST_F(RecvTrptPeer, PeerFeedbackBecomesTheSendSidesAcknowledgements) {
  Rig rig;
  ASSERT_EQ(CM_OK, rig.start_rc);
  const uint32_t n = static_cast<uint32_t>(CmClock::NowMs());
  struct Row {
    const char* what;
    json fields;
    std::vector<std::pair<uint32_t, uint32_t>> losses;
    size_t nacks;
    size_t netacks;
    uint32_t rtt;
  };
  const std::vector<Row> rows = {
      {"loss, echo and probe: only the loss counts",
       {{"flags", 0x07},
        {"echo_ts", n - 80},
        {"hold", 10},
        {"loss_rate", 7},
        {"loss_total", 9},
        {"jitt", 3},
        {"prate", 100000}},
       {{7, 9}},
       0,
       0,
       0},
      {"a peer's loss above 100 is taken as 100",
       {{"flags", 0x02}, {"loss_rate", 250}, {"loss_total", 1}},
       {{100, 1}},
       0,
       0,
       0},
      {"expected sequence alone", {{"flags", 0x20}, {"expect", 77}}, {}, 1, 0, 0},
      {"echo and probe",
       {{"flags", 0x05}, {"echo_ts", n - 50}, {"hold", 10}, {"jitt", -4}, {"prate", 2000000}, {"retf", 0x40}},
       {},
       0,
       1,
       40},
      {"an echo from the future", {{"flags", 0x05}, {"echo_ts", n + 5}, {"hold", 0}}, {}, 0, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rig.sink.losses.clear();
    rig.sink.nacks.clear();
    rig.sink.netacks.clear();
    rig.Feed(Encode("feedback", row.fields));
    EXPECT_EQ(row.losses, rig.sink.losses);
    ASSERT_EQ(row.nacks, rig.sink.nacks.size());
    ASSERT_EQ(row.netacks, rig.sink.netacks.size());
    if (row.nacks) {
      EXPECT_TRUE(rig.sink.nacks[0]._nack_list.empty());
      EXPECT_TRUE(rig.sink.nacks[0]._has_expect);
      EXPECT_EQ(77, rig.sink.nacks[0]._expect_sequ);
    }
    if (row.netacks) {
      EXPECT_EQ(row.rtt, rig.sink.netacks[0]._rtt);
      EXPECT_EQ(row.fields.value("jitt", 0), rig.sink.netacks[0]._jitt);
      EXPECT_EQ(row.fields.value("prate", 0u), rig.sink.netacks[0]._rate);
      EXPECT_EQ(row.rtt, rig.Media().Rtt());
    }
  }
  rig.Feed(Encode("feedback", {{"flags", 0x10}, {"nack", {5, 6, 65535}}}));
  ASSERT_EQ(1u, rig.sink.nacks.size());
  EXPECT_EQ((std::list<uint16_t>{5, 6, 65535}), rig.sink.nacks[0]._nack_list);
  EXPECT_FALSE(rig.sink.nacks[0]._has_expect);

  rig.sink.ctrl.clear();
  rig.Media().GenFlowCtrlDataAndSink(nov::AckFields{}, CmClock::NowMs());
  ASSERT_EQ(1u, rig.sink.ctrl.size());
  EXPECT_EQ("0700", rig.sink.ctrl[0]);
}

TEST_F(RecvTrptPeer, SignalsControlAndPeerSegmentsReachTheSink) {
  Rig rig;
  ASSERT_EQ(CM_OK, rig.start_rc);
  rig.Feed(
      Encode("media",
             {{"type", 1}, {"cc", 1}, {"sequ", 3}, {"rate", 4000}, {"srtt", 30}, {"notice", 1}, {"payload", "aabb"}}));
  EXPECT_EQ((std::vector<uint32_t>{4000u * 1024u}), rig.sink.rates);
  EXPECT_EQ(1, rig.sink.active);
  rig.Feed(Encode("media", {{"type", 5}, {"cc", 1}, {"sequ", 4}, {"payload", "ccdd"}}));
  EXPECT_EQ((std::vector<std::string>{"\xaa\xbb", "\xcc\xdd"}), rig.sink.media);
  rig.Feed(FromHex("0c000000 0100"));
  ASSERT_EQ(1u, rig.sink.signals.size());
  // Application probes: a request and an answer keep their id and their kind.
  rig.Feed(FromHex("06 00 0003 00000004 04 00 00 00000002 00000001"));
  rig.Feed(FromHex("06 00 0004 00000005 04 01 00 00000000 ffffffff"));
  ASSERT_EQ(2u, rig.sink.probes.size());
  EXPECT_EQ(0x0000000100000002ull, rig.sink.probes[0]._probe_id);
  EXPECT_TRUE(rig.sink.probes[0]._request);
  EXPECT_EQ(0xFFFFFFFF00000000ull, rig.sink.probes[1]._probe_id);
  EXPECT_FALSE(rig.sink.probes[1]._request) << "an answer is not handed up as a request";
}

TEST_F(ManualClock, TheWorkTimerRunsAtTheReceiverKindsPeriod) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    uint32_t feam;
    int64_t period_us;
  };
  const std::vector<Row> rows = {
      {nov::MEDTRPT_APP_VIDEO, 0x111, 20000}, {nov::MEDTRPT_APP_VIDEO, 0, 20000},
      {nov::MEDTRPT_APP_DATA, 0, 20000},      {nov::MEDTRPT_APP_COOP_3, 0x111, 40000},
      {nov::MEDTRPT_APP_COOP_4, 0, 40000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    Rig rig(row.type, row.feam);
    ASSERT_EQ(CM_OK, rig.start_rc);
    ASSERT_NE(nullptr, rig.platform.timer);
    EXPECT_EQ(row.period_us, rig.platform.timer->period_us);
    EXPECT_EQ(0u, rig.platform.timer->repeat);
  }
}

TEST_F(ManualClock, SilenceIsReportedEveryTimeoutPeriod) {
  struct Row {
    uint32_t cfg;
    bool switch_to_tcp;
    uint32_t seconds;
  };
  for (const Row& row : {Row{16, false, 16}, Row{0, false, 8}, Row{16, true, 45}}) {
    SCOPED_TRACE(row.cfg);
    sfutest::TraceCapture trace;
    Rig rig(nov::MEDTRPT_APP_VIDEO, 0x111, row.cfg);
    ASSERT_EQ(CM_OK, rig.start_rc);
    ASSERT_NE(nullptr, rig.platform.timer);
    EXPECT_EQ(20000, rig.platform.timer->period_us);
    EXPECT_EQ(0u, rig.platform.timer->repeat);
    if (row.switch_to_tcp) {
      rig.trpt->UpdateBaseConnType(false);
      rig.trpt->UpdateBaseConnType(false);
      EXPECT_EQ(1u, trace.Count("UpdateBaseConnType isudp=0"));
    }
    EXPECT_EQ(row.seconds, rig.Media().TimeoutSec());
    rig.Tick(row.seconds * 1000 - 20);
    EXPECT_EQ(0, rig.sink.nodata) << "not before the time-out";
    rig.Tick(60);
    EXPECT_EQ(1, rig.sink.nodata);
    rig.Feed(FromHex("0700"));  // any datagram restarts the period
    rig.Tick(row.seconds * 1000 - 20);
    EXPECT_EQ(1, rig.sink.nodata);
    rig.Tick(row.seconds * 1000 + 60);
    EXPECT_EQ(3, rig.sink.nodata);
    EXPECT_EQ(3u, trace.Count("[TFRCV]:OnTimerTrigger nodata this="));
    rig.trpt->Stop();
    EXPECT_EQ(nullptr, rig.platform.timer) << "Stop deletes the work timer";
  }
}

TEST_F(ManualClock, ContextElectsItsHostAndRefusesWhatItDoesNotHold) {
  sfutest::TraceCapture trace;
  CCmComAutoPtr<nov::NovRecvTrptContext> holder(new nov::NovRecvTrptContext("conf", 7, {0x111, 0}));
  nov::NovRecvTrptContext& ctx = *holder;
  ctx.SendAck(nov::AckFields{}, 0);
  EXPECT_TRUE(trace.Contains("[TFRCV]:SendAck fwkptr=null this="));

  CCmComAutoPtr<nov::ITrptRecvApi> t2, t3, t4, again, empty;
  EXPECT_EQ(CM_OK, ctx.CreateDataTrpt(t3, nov::MEDTRPT_APP_COOP_3));
  EXPECT_EQ(t3.Get(), ctx.GetHostEntity());
  EXPECT_EQ(CM_OK, ctx.CreateDataTrpt(t2, nov::MEDTRPT_APP_DATA));
  EXPECT_EQ(CM_OK, ctx.CreateDataTrpt(t4, nov::MEDTRPT_APP_COOP_4));
  EXPECT_EQ(t2.Get(), ctx.GetHostEntity());
  EXPECT_EQ(CM_ERROR_FOUND, ctx.CreateDataTrpt(again, nov::MEDTRPT_APP_DATA));
  EXPECT_TRUE(trace.Contains("[TFRCV]:CreateDataTrpt found appt=2 this="));
  EXPECT_EQ(nullptr, again.Get());

  EXPECT_EQ(CM_OK, ctx.DestroyDataTrpt(t2));
  EXPECT_EQ(nullptr, t2.Get());
  EXPECT_EQ(t3.Get(), ctx.GetHostEntity());
  EXPECT_EQ(CM_ERROR_FAILURE, ctx.DestroyDataTrpt(empty));
  EXPECT_TRUE(trace.Contains("Assert failed: trpt != nullptr"));

  CCmComAutoPtr<nov::ITrptRecvApi> stranger(new nov::NovMediaRecvTrpt(nov::MEDTRPT_APP_VIDEO, &ctx));
  EXPECT_EQ(CM_ERROR_NOT_FOUND, ctx.DestroyDataTrpt(stranger));
  EXPECT_NE(nullptr, stranger.Get()) << "the holder keeps its reference";

  // An echo whose send time plus hold is not before now gives 0 to every transport.
  nov::AckFields echo;
  echo._echo_ts = 1000;
  echo._hold_ms = 0;
  ctx.UpdateRTTByEcho(echo, 1100);
  EXPECT_EQ(100u, static_cast<nov::NovMediaRecvTrpt*>(t3.Get())->Rtt());
  echo._hold_ms = 100;
  ctx.UpdateRTTByEcho(echo, 1100);
  EXPECT_EQ(0u, static_cast<nov::NovMediaRecvTrpt*>(t3.Get())->Rtt());
  EXPECT_EQ(0u, static_cast<nov::NovMediaRecvTrpt*>(t4.Get())->Rtt());

  CCmComAutoPtr<nov::ITrptRecvApi> audio, other;
  EXPECT_EQ(CM_OK, ctx.CreateAudioTrpt(audio, nov::MEDTRPT_APP_AUDIO));
  ASSERT_NE(nullptr, dynamic_cast<nov::NovAudRecvTrapt*>(audio.Get()));
  EXPECT_EQ(CM_OK, ctx.DestroyAudioTrpt(audio));
  EXPECT_EQ(CM_OK, ctx.CreateAudioTrpt(other, nov::MEDTRPT_APP_COOP_3));
  EXPECT_EQ(nov::MEDTRPT_APP_COOP_3, other->GetAppType());
  EXPECT_EQ(CM_OK, ctx.DestroyAudioTrpt(other));
  EXPECT_EQ(nullptr, other.Get());

  ctx.DestroyDataTrpt(t3);
  ctx.DestroyDataTrpt(t4);
}

TEST_F(ManualClock, StartFailsForTypesWithoutAReceiver) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    uint32_t feam;
    const char* line;
  };
  const std::vector<Row> rows = {
      {static_cast<nov::MEDTRPT_APP_TYPE>(7), 0x111, "Assert failed: false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    sfutest::TraceCapture trace;
    Rig rig(row.type, row.feam);
    EXPECT_EQ(CM_ERROR_FAILURE, rig.start_rc);
    EXPECT_TRUE(trace.Contains(row.line));
    EXPECT_EQ(nullptr, rig.platform.timer) << "no timer without a receiver";
  }
}

TEST_F(RecvTrptPeer, StandardVideoReceiverAsksForAGapOnceItIsOldEnough) {
  sfutest::TraceCapture trace;
  Rig rig(nov::MEDTRPT_APP_VIDEO, 0x011);
  ASSERT_EQ(CM_OK, rig.start_rc);
  rig.Feed(EncodeMany(json::array({Media(10, 50), Media(11, 50), Media(13, 50)})));
  auto* video = static_cast<nov::NovRecverRTVideo*>(rig.Media().Receiver());
  EXPECT_TRUE(video->CheckFlag()) << "13 follows 11";
  rig.Tick(200);
  const auto asked = NackLists(rig.sink);
  ASSERT_FALSE(asked.empty());
  for (const auto& list : asked) EXPECT_EQ(std::vector<int>{12}, list);
  EXPECT_TRUE(trace.Contains("[NTRECV]:RTMediaCheck lostsequids=[12,] this="));
  EXPECT_TRUE(trace.Contains("[NTRECV]:RTVideoNackLoop lostsequids=[12,] this="));
  rig.Feed(Retransmission(0, 12, 50));
  EXPECT_EQ(Payload(12, 50), rig.sink.media.back());
  rig.sink.ctrl.clear();
  rig.Tick(600);
  EXPECT_TRUE(NackLists(rig.sink).empty()) << "12 arrived";
  EXPECT_EQ(4u, rig.sink.media.size());
}

TEST_F(RecvTrptPeer, StandardReceiverAsksForAnUndecodableGroupUnlessJitterIsHigh) {
  for (int32_t jitter : {0, 1001}) {
    SCOPED_TRACE(jitter);
    Rig rig(nov::MEDTRPT_APP_VIDEO, 0x011);
    ASSERT_EQ(CM_OK, rig.start_rc);
    rig.Media().Receiver()->_recvjitter = jitter;
    const auto fec = FecGroup(0, {80, 80, 80, 80}, 1);
    ASSERT_EQ(1u, fec.size());
    rig.Feed(EncodeMany(json::array({Media(0, 80), Media(3, 80)})));
    rig.Feed(fec[0]);  // three of four units: 1 and 2 still lacking one
    rig.Feed(EncodeMany(json::array({Media(5, 80)})));
    bool asked = false;
    for (const auto& list : NackLists(rig.sink)) asked |= list == std::vector<int>{1, 2};
    EXPECT_EQ(jitter <= 1000, asked);
  }
}

// The video receiver's gap check: a jump wider than the unit store (a
// forged number, or the peer starting its numbers afresh) is a restart and
// leaves nothing to ask for; a gap within the store is asked for, as many
// numbers of it as one NACK list carries.
TEST_F(ManualClock, AJumpBeyondTheUnitStoreIsARestartNotALoss) {
  struct Row {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> held;  // first and last of the queue, or empty
    size_t count;
  };
  const std::vector<Row> rows = {
      {"a forged number 0x7ff0 ahead", {10, 11, 13, 13 + 0x7FF0}, {12, 12}, 1},
      // The units left behind are more than the sender keeps.
      {"the peer numbering afresh", {40000, 40001, 40003, 0, 1, 3}, {2, 2}, 1},
      {"a number far behind", {5000, 5001, 5003, 100}, {5002, 5002}, 1},
      {"a forged number before the stream's first", {30000, 10, 11, 13}, {12, 12}, 1},
      {"a gap as wide as the store", {10, 510}, {11, 202}, nov::NovNacksQueue::kMaxItems},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(nov::MEDTRPT_APP_VIDEO, 0x011);
    ASSERT_EQ(CM_OK, rig.start_rc);
    for (uint16_t s : row.arrivals) {
      char hex[40];
      std::snprintf(hex, sizeof(hex), "2100 %04x 00000000 aa", s);
      rig.Feed(FromHex(hex));
    }
    rig.Tick(100);
    const auto& items = rig.Media().Receiver()->NackCtrl().Queue().Items();
    ASSERT_EQ(row.count, items.Count());
    EXPECT_EQ(row.held[0], items.Front()->_sequ);
    EXPECT_EQ(row.held[1], items.Back()->_sequ);
  }
}

// The data receiver's NACK walk: a jump wider than the unit store is a
// restart, and however the stored numbers lie (a burst of forged 8-byte
// datagrams spread over the whole number space) one walk hands on no more
// numbers than the NACK queue can hold; gaps within the store are still
// asked for, oldest first.
TEST_F(ManualClock, DataNackWalkIsBoundedByWhatTheQueueHolds) {
  const std::vector<uint16_t> forged = sfutest::ForgedSequences(500);
  const size_t kMax = nov::NovNacksQueue::kMaxItems;
  struct Row {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> held;  // first and last of the queue, or empty
    size_t count;                // items held; 0: at most kMax
  };
  const std::vector<Row> rows = {
      {"500 forged numbers", forged, {}, 0},
      {"a forged number 0x7ff0 ahead", {10, 11, 13, 13 + 0x7FF0}, {12, 12}, 1},
      {"gaps within the store", {10, 11, 13, 20}, {12, 19}, 7},
      {"a gap as wide as the store", {10, 510}, {11, static_cast<uint16_t>(10 + kMax)}, kMax},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(nov::MEDTRPT_APP_DATA, 0x011);
    ASSERT_EQ(CM_OK, rig.start_rc);
    rig.Feed(sfutest::MediaHeaders(row.arrivals));
    rig.Tick(200);
    auto* receiver = dynamic_cast<nov::NovRecverData*>(rig.Media().Receiver());
    ASSERT_NE(nullptr, receiver);
    EXPECT_LE(receiver->Gathered(), kMax);
    const auto& items = receiver->NackCtrl().Queue().Items();
    if (row.count == 0) {
      EXPECT_LE(items.Count(), kMax);
      continue;
    }
    ASSERT_EQ(row.count, items.Count());
    EXPECT_EQ(row.held[0], items.Front()->_sequ);
    EXPECT_EQ(row.held[1], items.Back()->_sequ);
  }
}

// The missing list of the receiver the channels open (feature 0x111) for
// video and data, held as runs of numbers: every gap the sender can still
// fill is listed, however wide, up to the units the sender keeps (the
// newest 2000); a number more than 16 ahead, or far from the stream, lists
// nothing and moves nothing until the stream continues from it.
TEST_F(ManualClock, ExperimentalMissingListHoldsWhatTheSenderCanResend) {
  const std::vector<uint16_t> forged = sfutest::ForgedSequences(500);
  const std::vector<uint16_t> walk = sfutest::StoreWideJumps(500);
  const size_t kHeld = nov::NovSender::kMaxNackCache;
  struct Row {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> held;  // first and last listed, or empty
    size_t count;                // numbers listed; kBounded: at most what the sender keeps
  };
  constexpr size_t kBounded = SIZE_MAX;
  const std::vector<Row> rows = {
      {"500 forged numbers", forged, {}, kBounded},
      {"jumps as wide as the store with late numbers", walk, {}, kBounded},
      {"a forged number 0x7ff0 ahead", {10, 11, 13, 13 + 0x7FF0}, {12, 12}, 1},
      {"a forged number 20000 ahead, then a loss", {10, 11, 20011, 12, 14, 15}, {13, 13}, 1},
      {"a forged number before the stream's first", {30000, 10, 11, 13}, {12, 12}, 1},
      {"the peer numbering afresh", {40000, 40001, 40003, 0, 1}, {static_cast<uint16_t>(2 - kHeld), 65535}, kHeld - 2},
      {"gaps within the store", {10, 11, 13, 20}, {12, 19}, 7},
      {"a gap as wide as the store", {10, 510, 511}, {11, 509}, 499},
      {"a gap as wide as the store not yet continued", {10, 510}, {}, 0},
      {"a 1.2 s outage at 500 units a second", {10, 611, 612}, {11, 610}, 600},
      {"an outage longer than the sender keeps", {10, 3000, 3001}, {static_cast<uint16_t>(3001 - kHeld + 1), 2999},
       kHeld - 2},
  };
  for (const nov::MEDTRPT_APP_TYPE type : {nov::MEDTRPT_APP_VIDEO, nov::MEDTRPT_APP_DATA}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "type " << type << ": " << row.name);
      Rig rig(type, 0x111);
      ASSERT_EQ(CM_OK, rig.start_rc);
      rig.Feed(sfutest::MediaHeaders(row.arrivals));
      auto* receiver = dynamic_cast<nov::experimental::NovReceiver2*>(rig.Media().Receiver());
      ASSERT_NE(nullptr, receiver);
      const auto& missing = receiver->MissingList();
      size_t listed = 0;
      for (const auto& run : missing) listed += static_cast<uint16_t>(run.last - run.first) + 1u;
      if (row.count == kBounded) {
        EXPECT_LE(listed, kHeld);
        continue;
      }
      ASSERT_EQ(row.count, listed);
      if (listed == 0) continue;
      EXPECT_EQ(row.held[0], missing.front().first);
      EXPECT_EQ(row.held[1], missing.back().last);
    }
  }
}

// A real outage between our sender and the receiver the channels open. The
// sender keeps what it sent for 2 s on video and 8 s on data (at most 2000
// units): every lost unit it still holds when the receiver's requests for
// it can reach it is asked for and delivered, once, whatever the gap's
// width and the path's delay; only what it no longer holds may be lost.
// The NACK lists go back through a second receive transport to the
// sender, and the peer reads every one of them.
TEST_F(RecvTrptPeer, AnOutageLosesNothingTheSenderStillHolds) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    int64_t outage;
    int64_t unit_every;  // ms between the sender's 1000-byte units
    int64_t delay;       // each way
  };
  constexpr int64_t kOutageAt = 1000;
  const std::vector<Row> rows = {
      {nov::MEDTRPT_APP_VIDEO, 600, 2, 10},  {nov::MEDTRPT_APP_VIDEO, 1200, 2, 10},
      {nov::MEDTRPT_APP_DATA, 600, 2, 10},   {nov::MEDTRPT_APP_DATA, 1200, 2, 10},
      {nov::MEDTRPT_APP_VIDEO, 2400, 2, 10},  // longer than the sender keeps
      {nov::MEDTRPT_APP_DATA, 9000, 8, 10},   // 1 Mbit/s, longer than the sender keeps
      {nov::MEDTRPT_APP_VIDEO, 2400, 2, 50},  {nov::MEDTRPT_APP_VIDEO, 3600, 3, 100},
      {nov::MEDTRPT_APP_DATA, 9000, 8, 100},  {nov::MEDTRPT_APP_DATA, 12000, 10, 50},
      {nov::MEDTRPT_APP_VIDEO, 1200, 2, 50},  {nov::MEDTRPT_APP_VIDEO, 1200, 2, 100},
      {nov::MEDTRPT_APP_DATA, 1200, 2, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << ", outage " << row.outage << " ms, a unit every "
                                      << row.unit_every << " ms, " << row.delay << " ms each way");
    const bool video = row.type == nov::MEDTRPT_APP_VIDEO;
    const int64_t keep = video ? 2000 : 8000;
    const int64_t period = video ? 20 : 60;
    sfutest::PathRun run;
    run.type = row.type;
    run.unit_every = row.unit_every;
    run.units = static_cast<int>((kOutageAt + row.outage + 1000) / row.unit_every);
    run.delay = row.delay;
    run.outage_at = kOutageAt;
    run.outage = row.outage;
    const sfutest::PathResult path = sfutest::RunPath(run);
    const std::map<int, int64_t>& lost = path.lost;
    const int units = run.units;
    Sink sink;
    sink.ctrl = path.ctrl;
    ASSERT_EQ(static_cast<size_t>(row.outage / row.unit_every), lost.size());
    std::map<std::string, int> seen;
    for (const std::string& m : path.media) ++seen[m];
    for (const auto& [unit, count] : seen) EXPECT_EQ(1, count) << "a unit delivered twice";
    std::map<int, int> asked;
    for (const auto& list : NackLists(sink)) {
      for (int n : list) ++asked[n];
    }
    // Held: the sender still keeps the unit when the first request after
    // the outage, sent within a work period of the first arrival, reaches
    // it.
    const int64_t found = kOutageAt + row.outage + row.delay;
    const int64_t reaches = found + period + row.delay;
    size_t held = 0, missed = 0, missed_held = 0, unasked = 0;
    for (const auto& [n, at] : lost) {
      const bool kept = at + keep >= reaches;
      const bool missing = seen.count(sfutest::Payload(n, 1000)) == 0;
      held += kept;
      missed += missing;
      missed_held += kept && missing;
      unasked += kept && asked.count(n) == 0;
    }
    EXPECT_EQ(0u, unasked) << "of " << held << " lost units the sender held never asked for";
    EXPECT_EQ(0u, missed_held) << "of " << held << " lost units the sender held never delivered (" << missed
                               << " of " << lost.size() << " lost in all)";
    EXPECT_LE(static_cast<size_t>(units) - missed, seen.size());
    // Requests for a number the sender has dropped stop within a round trip
    // and a retry interval, unless it was gone before its first request
    // came: the receiver's only send time for it is the unit after the gap,
    // sent within the sender's window, so it is asked until the give-up.
    const auto late = path.AskedAfterDropped(run);
    EXPECT_EQ(0u, late.held_when_asked) << late.entries << " NACK entries of " << path.nacked << " for "
                                        << late.numbers << " numbers the sender no longer held";
  }
}

// Under both receivers of video and data: one datagram whose number is far
// beyond what the sender can have sent (a media unit 20000 ahead, an empty
// one 2000 ahead, an FEC unit whose group lies 2000 ahead, whatever its own
// number, a retransmission of a number not reached or before the first) is
// not taken as the stream's: the real losses after it are still asked for,
// the real unit that later carries its number is delivered, and no number
// but the lost ones is ever asked for.
TEST_F(RecvTrptPeer, ANumberBeyondWhatTheSenderSentIsNotTheStreamsUntilReached) {
  struct Forgery {
    const char* name;
    std::string kind;  // "media", "fec" or "resend"
    uint16_t sequ;
    size_t len;
    uint16_t beg = 0;  // of an FEC unit's group of 4
    bool first = false;  // before the stream's first unit, not after 100
  };
  const std::vector<Forgery> forgeries = {
      {"nothing forged", "", 0, 0},
      {"a media unit 20000 ahead", "media", 20100, 40},
      {"an empty media unit 2000 ahead", "media", 2100, 0},
      {"an FEC unit of a group 2000 ahead", "fec", 2100, 40, 2096},
      {"an FEC unit next in line naming a group 2000 ahead", "fec", 101, 40, 2096},
      {"a retransmission of a number not sent yet", "resend", 400, 40},
      {"a retransmission before the stream's first unit", "resend", 30000, 40, 0, true},
  };
  constexpr uint16_t kLast = 2300;
  const std::set<uint16_t> lost = {150, 1500};
  json items = json::array();
  for (uint16_t s = 0; s <= kLast; ++s) items.push_back(Media(s, 6));
  const std::vector<Bytes> stream = EncodeMany(items);
  ASSERT_EQ(kLast + 1u, stream.size());
  struct Kind {
    const char* name;
    uint32_t feam;
  };
  for (const Kind& kind : {Kind{"experimental", 0x111}, Kind{"standard", 0x011}}) {
    for (const nov::MEDTRPT_APP_TYPE type : {nov::MEDTRPT_APP_VIDEO, nov::MEDTRPT_APP_DATA}) {
      for (const Forgery& f : forgeries) {
        SCOPED_TRACE(::testing::Message() << kind.name << " type " << type << ": " << f.name);
        Bytes forged;
        if (f.kind == "media") {
          forged = EncodeMany(json::array({Media(f.sequ, f.len)}))[0];
        } else if (f.kind == "resend") {
          forged = Retransmission(7, f.sequ, f.len);
        } else if (f.kind == "fec") {
          forged = Encode("fec", {{"cc", 2},
                                  {"sequ", f.sequ},
                                  {"beg", f.beg},
                                  {"raw", 4},
                                  {"idx", 0},
                                  {"fnum", 2},
                                  {"lenp", 40},
                                  {"payload", HexOf(Payload(f.sequ, f.len))}});
        }
        Rig rig(type, kind.feam);
        ASSERT_EQ(CM_OK, rig.start_rc);
        if (f.first) rig.Feed(forged);
        for (uint16_t s = 0; s <= kLast; ++s) {
          if (!lost.count(s)) rig.Feed(stream[s]);
          if (s == 100 && !forged.empty() && !f.first) rig.Feed(forged);
          CmClock::Advance(2);
          if (s % 10 == 0) rig.Tick(1);
        }
        rig.Tick(600);
        std::set<int> asked;
        for (const auto& list : NackLists(rig.sink)) asked.insert(list.begin(), list.end());
        EXPECT_EQ((std::set<int>(lost.begin(), lost.end())), asked);
        std::map<std::string, int> seen;
        for (const std::string& m : rig.sink.media) ++seen[m];
        size_t missing = 0;
        for (uint16_t s = 0; s <= kLast; ++s) {
          const int count = seen.count(Payload(s, 6)) ? seen[Payload(s, 6)] : 0;
          if (lost.count(s)) continue;
          missing += count == 0;
          EXPECT_LE(count, 1) << s;
        }
        EXPECT_EQ(0u, missing) << "real units not delivered";
      }
    }
  }
}

// The receiver the channels open, for video and data, under forged
// datagrams among a real stream of 2300 units, 2 ms apart, whose units the
// test resends when asked: every real unit is delivered, once,
// every real loss is asked for, and no number is asked for that was not
// lost. Some forgeries come beside 3 % real loss, where a forged number can
// fall on a lost one or take the place of one still on its way. Also two
// real streams: an outage wider than the unit store whose second arrival is
// an FEC unit, and a sender numbering afresh 1500 numbers behind (a later
// send time, in one session).
TEST_F(RecvTrptPeer, ForgedDatagramsNeitherLoseNorRepeatRealUnits) {
  constexpr int kUnits = 2300;
  constexpr size_t kLen = 6;
  constexpr size_t kForgedLen = 7;  // forged payloads never match real ones
  // A media PDU of unit `id` (its payload) under number `sequ`, sent at `ts`.
  auto media = [](uint16_t sequ, int id, uint32_t ts, size_t len) {
    return json{{"kind", "media"},
                {"fields", {{"type", 1}, {"cc", 2}, {"sequ", sequ}, {"ts", ts}, {"payload", HexOf(Payload(id, len))}}}};
  };
  auto resend = [&](uint16_t nack_sequ, uint16_t sequ, int id, size_t len) {
    const Bytes cached = Encode("cached", {{"dtype", 1}, {"csequ", sequ}, {"payload", HexOf(Payload(id, len))}});
    return Encode("media", {{"type", 4}, {"cc", 2}, {"sequ", nack_sequ}, {"ts", 1}, {"payload", ToHex(cached)}});
  };
  auto fec = [&](uint16_t sequ, uint16_t beg, int raw, int idx, int fnum) {
    return Encode("fec", {{"cc", 2},
                          {"sequ", sequ},
                          {"beg", beg},
                          {"raw", raw},
                          {"idx", idx},
                          {"fnum", fnum},
                          {"lenp", 40},
                          {"payload", HexOf(Payload(sequ, 40))}});
  };
  auto forged_media = [&](const std::vector<uint16_t>& sequs) {
    json items = json::array();
    for (uint16_t q : sequs) items.push_back(media(q, 900000 + q, 1, kForgedLen));
    return EncodeMany(items);
  };
  // The real stream: unit i under number sequ(i), the lost ones left out.
  struct Real {
    std::function<uint16_t(int)> sequ = [](int i) { return static_cast<uint16_t>(i); };
    std::set<int> lost = {95, 150, 990, 1500, 1800};
  };
  struct Row {
    const char* name;
    Real real;
    // Forged datagrams to put before real unit i (the stream so far reaches i - 1).
    std::function<std::map<int, std::vector<Bytes>>(const Real&)> forged;
  };
  auto at = [](int i, std::vector<Bytes> pdus) { return std::map<int, std::vector<Bytes>>{{i, std::move(pdus)}}; };
  Real restart;
  restart.sequ = [](int i) { return static_cast<uint16_t>(i < 1500 ? i : i - 1500); };
  restart.lost = {95, 1400, 1550, 1800};
  // Units 101..700 lost; 698..701 make a group whose FEC units take the
  // numbers 702 and 703, and media goes on from 704.
  Real outage;
  outage.sequ = [](int i) { return static_cast<uint16_t>(i <= 701 ? i : i + 2); };
  outage.lost.clear();
  for (int i = 101; i <= 700; ++i) outage.lost.insert(i);
  // 3 % of the units lost, the same on every run.
  Real lossy;
  lossy.lost.clear();
  for (int i = 1; i < kUnits; ++i) {
    if ((static_cast<uint32_t>(i) * 2654435761u >> 16) % 100 < 3) lossy.lost.insert(i);
  }
  // Forged datagrams every `every` units from unit 100 on, `count` times.
  auto every = [](int step, int count, const std::function<std::vector<Bytes>(int)>& make) {
    std::map<int, std::vector<Bytes>> out;
    for (int k = 0, i = 100; k < count && i < kUnits; ++k, i += step) out[i] = make(i);
    return out;
  };
  std::vector<Row> rows = {
      {"nothing forged", {}, [](const Real&) { return std::map<int, std::vector<Bytes>>{}; }},
      {"pairs 1 to 8 behind the highest, sent later, beside 3 % loss", lossy, [&](const Real& r) {
         return every(100, 20, [&](int i) {
           const uint16_t q = static_cast<uint16_t>(r.sequ(i - 1) - 1 - (i / 100) % 8);
           json pair = json::array({media(q, 900000 + i, static_cast<uint32_t>(10 * i + 1000), kForgedLen),
                                    media(static_cast<uint16_t>(q + 1), 910000 + i,
                                          static_cast<uint32_t>(10 * i + 1001), kForgedLen)});
           return EncodeMany(pair);
         });
       }},
      {"a trickle of 40 numbers 1 to 16 ahead, beside 3 % loss", lossy, [&](const Real& r) {
         // Sent when the real unit is, so that only the number is forged.
         return every(50, 40, [&](int i) {
           const uint16_t q = static_cast<uint16_t>(r.sequ(i - 1) + 1 + (i / 50) % 16);
           return EncodeMany(json::array({media(q, 900000 + i, static_cast<uint32_t>(10 * i), kForgedLen)}));
         });
       }},
      // A forged number of a lost unit, sent when it was, is the same as its
      // late arrival to the receiver: those numbers are left out.
      {"bursts of 20 numbers 16 behind to 16 ahead, beside 3 % loss", lossy, [&](const Real& r) {
         return every(200, 10, [&](int i) {
           json burst = json::array();
           for (int k = 0; k < 20; ++k) {
             const int off = static_cast<int>((static_cast<uint32_t>(i * 31 + k) * 2654435761u >> 20) % 33) - 16;
             if (r.lost.count(i - 1 + off)) continue;
             burst.push_back(media(static_cast<uint16_t>(r.sequ(i - 1) + off), 900000 + i * 100 + k,
                                   static_cast<uint32_t>(10 * (i + off)), kForgedLen));
           }
           return EncodeMany(burst);
         });
       }},
      {"FEC units whose one-unit group is the next number, with 255 FEC numbers, beside 3 % loss", lossy,
       [&](const Real& r) {
         return every(100, 20, [&](int i) {
           const uint16_t beg = static_cast<uint16_t>(r.sequ(i - 1) + 1);
           std::vector<Bytes> pdus;
           for (int idx = 0; idx < 5; ++idx) pdus.push_back(fec(static_cast<uint16_t>(beg + 1 + idx), beg, 1, idx, 255));
           return pdus;
         });
       }},
      {"FEC units whose one-unit group is the next number, with 80 FEC numbers, beside 3 % loss", lossy,
       [&](const Real& r) {
         return every(100, 20, [&](int i) {
           const uint16_t beg = static_cast<uint16_t>(r.sequ(i - 1) + 1);
           return std::vector<Bytes>{fec(static_cast<uint16_t>(beg + 1 + (i / 100) % 8), beg, 1, (i / 100) % 8, 80)};
         });
       }},
      {"one unit 499 ahead", {}, [&](const Real&) { return at(101, forged_media({599})); }},
      {"a trickle of units 499 ahead",
       {},
       [&](const Real&) {
         std::map<int, std::vector<Bytes>> out;
         for (int i = 100; i < kUnits; i += 10) out[i] = forged_media({static_cast<uint16_t>(i - 1 + 499)});
         return out;
       }},
      {"an FEC unit naming a group 400 ahead", {}, [&](const Real&) { return at(101, {fec(101, 500, 4, 0, 2)}); }},
      {"two units continuing each other 10000 ahead", {}, [&](const Real&) {
         return at(101, forged_media({10100, 10101}));
       }},
      {"three units continuing each other 10000 ahead", {}, [&](const Real&) {
         return at(101, forged_media({10100, 10101, 10102}));
       }},
      {"two units continuing each other 5000 behind", {}, [&](const Real&) {
         return at(101, forged_media({static_cast<uint16_t>(100 - 5000), static_cast<uint16_t>(101 - 5000)}));
       }},
      {"a retransmission before the stream's first unit", {}, [&](const Real&) {
         return at(0, {resend(7, 30000, 900000, kForgedLen)});
       }},
      {"retransmissions of numbers within 500 ahead", {}, [&](const Real&) {
         std::vector<Bytes> pdus;
         for (uint16_t q = 101; q <= 599; q += 2) pdus.push_back(resend(q, q, 900000 + q, kForgedLen));
         return at(101, pdus);
       }},
      {"a walk in jumps of 500 with late numbers", {}, [&](const Real&) {
         std::vector<uint16_t> walk;
         for (uint16_t top = 600; walk.size() < 500; top = static_cast<uint16_t>(top + 500)) {
           walk.push_back(top);
           for (int k = 1; k <= 4; ++k) walk.push_back(static_cast<uint16_t>(top - k));
         }
         return at(101, forged_media(walk));
       }},
      {"a unit 500 ahead of the last forged one, every ten units", {}, [&](const Real&) {
         std::map<int, std::vector<Bytes>> out;
         uint16_t q = 100;
         for (int i = 100; i < kUnits; i += 10) {
           q = static_cast<uint16_t>(q + 500);
           out[i] = forged_media({q});
         }
         return out;
       }},
      {"500 FEC units whose range covers real numbers", {}, [&](const Real&) {
         std::vector<Bytes> pdus;
         for (int k = 0; k < 500; ++k) {
           const uint16_t beg = static_cast<uint16_t>(960 + k % 20);
           const int idx = k % 40;
           pdus.push_back(fec(static_cast<uint16_t>(beg + 10 + idx), beg, 10, idx, 50));
         }
         return at(1000, pdus);
       }},
      {"a real outage wider than the store, its second arrival FEC", outage, [&](const Real&) {
         // The first FEC unit is lost too: the second is the next arrival.
         const std::vector<Bytes> group = FecGroup(698, {kLen, kLen, kLen, kLen}, 2);
         return at(702, {group.at(1)});
       }},
      {"a real sender numbering afresh 1500 behind", restart, [&](const Real&) {
         return std::map<int, std::vector<Bytes>>{};
       }},
  };
  for (const nov::MEDTRPT_APP_TYPE type : {nov::MEDTRPT_APP_VIDEO, nov::MEDTRPT_APP_DATA}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "type " << type << ": " << row.name);
      json items = json::array();
      for (int i = 0; i < kUnits; ++i) items.push_back(media(row.real.sequ(i), i, static_cast<uint32_t>(10 * i), kLen));
      const std::vector<Bytes> stream = EncodeMany(items);
      ASSERT_EQ(static_cast<size_t>(kUnits), stream.size());
      std::map<int, std::vector<Bytes>> forged = row.forged(row.real);
      // The work timer fires at multiples of 20 ms: each row starts at the
      // same point of its period.
      CmClock::Advance(40 - CmClock::NowMs() % 20);
      sfutest::TraceCapture trace;
      Rig rig(type, 0x111);
      Rig back(type, 0x111);
      ASSERT_EQ(CM_OK, rig.start_rc);
      std::deque<std::pair<int64_t, Bytes>> resends;
      std::set<int> never_sent, not_yet_sent;
      int highest_sent = -1;
      uint16_t nack_sequ = 40000;
      rig.sink.on_ctrl = [&](CCmMessageBlock& d) { back.Feed(sfutest::Flatten(d)); };
      back.sink.on_nack = [&](nov::NetTrptNackAck& ack) {
        for (uint16_t q : ack._nack_list) {
          int unit = -1;
          for (int i = highest_sent; i >= 0 && i > highest_sent - 2000; --i) {
            if (row.real.sequ(i) == q) {
              unit = i;
              break;
            }
          }
          if (unit < 0) {
            // Up to 16 numbers ahead of what was sent: the gap before a
            // forged number the stream takes as its next, which holds
            // nothing the sender could resend.
            const int ahead = static_cast<uint16_t>(q - row.real.sequ(highest_sent));
            (ahead <= 16 ? not_yet_sent : never_sent).insert(q);
            continue;
          }
          // As our sender does, whatever was asked for.
          resends.emplace_back(CmClock::NowMs() + 20, resend(nack_sequ++, q, unit, kLen));
        }
      };
      auto step = [&](int64_t ms) {
        for (int64_t t = 0; t < ms; ++t) {
          CmClock::Advance(1);
          while (!resends.empty() && resends.front().first <= CmClock::NowMs()) {
            const Bytes b = std::move(resends.front().second);
            resends.pop_front();
            rig.Feed(b);
          }
          if (CmClock::NowMs() % 20 == 0 && rig.platform.timer && rig.platform.timer->sink) {
            rig.platform.timer->sink->OnTimerTrigger(rig.platform.timer);
          }
        }
      };
      for (int i = 0; i < kUnits; ++i) {
        if (forged.count(i)) rig.Feed(forged[i]);
        highest_sent = i;
        if (!row.real.lost.count(i)) rig.Feed(stream[static_cast<size_t>(i)]);
        step(2);
      }
      step(3000);
      std::set<int> asked;
      for (const auto& list : NackLists(rig.sink)) asked.insert(list.begin(), list.end());
      std::set<int> may_ask(not_yet_sent.begin(), not_yet_sent.end());
      for (int i : row.real.lost) may_ask.insert(row.real.sequ(i));
      std::vector<int> not_lost;
      std::set_difference(asked.begin(), asked.end(), may_ask.begin(), may_ask.end(),
                          std::back_inserter(not_lost));
      EXPECT_EQ(0u, not_lost.size()) << "numbers asked for that were never lost, among them "
                                      << ::testing::PrintToString(std::vector<int>(
                                             not_lost.begin(), not_lost.begin() + std::min<size_t>(8, not_lost.size())))
                                      << "; " << never_sent.size() << " never sent";
      std::map<std::string, int> seen;
      for (const std::string& m : rig.sink.media) ++seen[m];
      size_t missing = 0, twice = 0, unasked = 0;
      for (int i = 0; i < kUnits; ++i) {
        const auto it = seen.find(Payload(i, kLen));
        const int count = it == seen.end() ? 0 : it->second;
        missing += count == 0;
        twice += count > 1;
        unasked += row.real.lost.count(i) && !asked.count(row.real.sequ(i));
      }
      EXPECT_EQ(0u, missing) << "real units never delivered";
      EXPECT_EQ(0u, twice) << "real units delivered twice";
      EXPECT_EQ(0u, unasked) << "real losses never asked for";
      EXPECT_EQ(0u, trace.Count("[FECWP]:GetUnitsGroup")) << "error lines of groups that cover media units";
    }
  }
}

TEST_F(ManualClock, NoPduInTheFirstWindowGivesAnIntervalOf200) {
  Rig rig(nov::MEDTRPT_APP_VIDEO, 0x011);
  CmClock::Advance(400);
  rig.Feed(sfutest::FromHex("2100 0001 00000000 aa"));
  EXPECT_EQ(200u, rig.Media().Receiver()->PacketInterval());
  CmClock::Advance(400);
  rig.Feed(sfutest::FromHex("2100 0002 00000000 aa"));
  EXPECT_EQ(400u, rig.Media().Receiver()->PacketInterval()) << "one PDU in 400 ms";
}

}  // namespace
