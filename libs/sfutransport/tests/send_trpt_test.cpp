// The send transport context and the media send transport on the manual
// clock with a hand-ticked timer: the initial probe rate, the rate shares of
// the transports, the reliable-connection cut, what is announced upwards,
// oversized media, pass-through sending, keep-alive probes, and the
// context's host election and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "nov_aud_send_trapt.h"
#include "nov_send_trpt_context.h"
#include "trace_capture.h"
#include "trpt_rigs.h"

namespace {

// Accepts every packet and keeps a flat copy, so a test can read it after the block chain is gone.
// Rates from a resume and from an update go into one list, because the tests count announcements
// and not their kind.
struct SendSink : nov::ITrptSendSink {
  int SendTrptPacket(CCmMessageBlock& pdu) override {
    sent.push_back(sfutest::Flatten(pdu));
    return 0;
  }
  void OnSuspend() override { ++suspends; }
  void OnResume(uint32_t rate, nov::NOV_PBW_INDIACTION) override { rates.push_back(rate); }
  void OnUpdateRate(uint32_t rate, nov::NOV_PBW_INDIACTION) override { rates.push_back(rate); }
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}
  std::vector<sfutest::Bytes> sent;
  std::vector<uint32_t> rates;
  int suspends = 0;
};

// Holds one context and the transports a test starts in it. The clock is set to manual before the
// context exists and released only after the context is gone, so no transport sees the time jump
// between the two clocks.
class SendTrptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CmClock::SetManualForTesting(true);
    nov::ISendTrptContextApi::CreateInstance(holder, {}, {0x111, 0});
    // A borrowed pointer: the holder keeps the context alive, and ctx must not be used once
    // TearDown has cleared it.
    ctx = static_cast<nov::NovSendTrptContext*>(holder.Get());
  }
  void TearDown() override {
    // Each transport is stopped and handed back while the context still exists, since the context
    // does the destroying. Only then is the context released.
    for (auto& t : trpts) {
      t->Stop();
      ctx->DestroyDataTrpt(t);
    }
    trpts.clear();
    holder = nullptr;
    CmClock::SetManualForTesting(false);
  }
  // The returned reference stays valid when later calls add transports: the vector may move its
  // smart pointers, but not the objects they point to. Each type can be started only once in a
  // test, because the context refuses a second transport of the same type.
  nov::NovMediaSendTrpt& Start(nov::MEDTRPT_APP_TYPE type, bool pacing = true, bool keepalive = false,
                               bool istcp = false) {
    trpts.emplace_back();
    EXPECT_EQ(CM_OK, ctx->CreateDataTrpt(trpts.back(), type));
    nov::SendTrptConfig cfg;
    cfg.psendenabled = pacing;
    cfg.appsender = true;
    cfg.keepalive = keepalive;
    cfg.istcp = istcp;
    cfg.sink = &sink;
    cfg.platform = &platform;
    cfg.maxpktlen = 1224;
    nov::RateConfig rc;
    rc._maxrate = 20480000;
    EXPECT_EQ(CM_OK, trpts.back()->Start(rc, cfg));
    return *static_cast<nov::NovMediaSendTrpt*>(trpts.back().Get());
  }
  static nov::INovCtrlSendOwner::Notify Note(uint32_t rate) {
    nov::INovCtrlSendOwner::Notify n;
    n._rate = rate;
    n._valid = true;
    return n;
  }

  // The platform and the sink are handed to the transports as plain pointers, so they are declared
  // first and outlive the transports in the list below.
  sfutest::FakePlatform platform;
  SendSink sink;
  CCmComAutoPtr<nov::ISendTrptContextApi> holder;
  nov::NovSendTrptContext* ctx = nullptr;
  std::vector<CCmComAutoPtr<nov::ITrptSendApi>> trpts;
};

TEST(NovMediaSendTrpt, InitialProbeRateRisesAboveASmallMaximum) {
  struct Row {
    uint32_t maxrate;
    uint32_t maxprobe;
    uint32_t probe;
  };
  // The smaller the maximum, the larger the factor: 4000000 is doubled, 7000000 becomes 1.5 times
  // itself, and 20000000 stays. With _maxprobe at 1 the maximum is used as it is.
  for (const Row& row :
       {Row{4000000, 0, 8000000}, Row{7000000, 0, 10500000}, Row{20000000, 0, 20000000}, Row{4000000, 1, 4000000}}) {
    nov::RateConfig rc;
    rc._maxrate = row.maxrate;
    rc._maxprobe = row.maxprobe;
    EXPECT_EQ(row.probe, nov::NovMediaSendTrpt::DetProbeRate(rc)) << row.maxrate;
  }
}

TEST_F(SendTrptTest, TheRateIsSharedByFactorUnlessOneSenderHasItAll) {
  nov::NovMediaSendTrpt& video = Start(nov::MEDTRPT_APP_VIDEO);
  ctx->OnProbeNotify(Note(4000000), CmClock::NowMs());
  EXPECT_EQ(4000000u, video.NotifyRate()) << "one sender: the whole rate";
  nov::NovMediaSendTrpt& data = Start(nov::MEDTRPT_APP_DATA);
  // The bottleneck is set to the same 4000000 that is notified next, and each of the two
  // transports then gets half of it.
  static_cast<nov::NovSendRateEvaluate*>(ctx->GetRateEvaluate())->UpdateBottneckRate(4000000);
  ctx->OnProbeNotify(Note(4000000), CmClock::NowMs());
  EXPECT_EQ(2000000u, video.NotifyRate());
  EXPECT_EQ(2000000u, data.NotifyRate());
  EXPECT_TRUE(video._host) << "type 1 is host whenever it exists";
  EXPECT_FALSE(data._host);
}

TEST_F(SendTrptTest, AReliableConnectionTakesEightTenthsWhileTheBottleneckLimits) {
  nov::NovMediaSendTrpt& video = Start(nov::MEDTRPT_APP_VIDEO, true, false, true);
  static_cast<nov::NovSendRateEvaluate*>(ctx->GetRateEvaluate())->UpdateBottneckRate(1000000);
  // The cut applies only while the bottleneck is not satisfied. Without this check a failure
  // further down could not be told from a missing precondition. The cut itself is 0.8 of 1000000.
  ASSERT_FALSE(ctx->GetRateEvaluate()->IsBottneckSatisfied());
  ctx->OnProbeNotify(Note(1000000), CmClock::NowMs());
  EXPECT_EQ(800000u, video.NotifyRate());
}

TEST_F(SendTrptTest, StartingSendersRaisesNoAssertion) {
  sfutest::TraceCapture trace;
  Start(nov::MEDTRPT_APP_VIDEO);
  Start(nov::MEDTRPT_APP_DATA);
  ctx->OnProbeNotify(Note(4000000), CmClock::NowMs());
  // The third transport joins after a rate has been given out, which makes the context share out a
  // known rate again. A failed internal assertion shows up as a trace line here, so the lines are
  // searched for it.
  Start(nov::MEDTRPT_APP_COOP_3);
  for (const auto& line : trace.Lines()) EXPECT_EQ(std::string::npos, line.text.find("Assert failed")) << line.text;
}

TEST_F(SendTrptTest, SmallRateChangesAreNotAnnounced) {
  nov::NovMediaSendTrpt& video = Start(nov::MEDTRPT_APP_VIDEO);
  video._media_req_rate = 1;  // announced outside start-up too
  ctx->OnProbeNotify(Note(4000000), CmClock::NowMs());
  // The count is taken as a starting point because starting the transport may already have
  // announced rates. Of the two later changes, 3600 must leave it alone and 20000 must raise it by
  // exactly one.
  const size_t announced = sink.rates.size();
  ASSERT_GT(announced, 0u);
  const uint32_t upper = video.UpperRate();
  ctx->OnProbeNotify(Note(4000000 + 3600), CmClock::NowMs());
  EXPECT_EQ(announced, sink.rates.size()) << "3600 or less is not told";
  EXPECT_EQ(upper, video.UpperRate());
  ctx->OnProbeNotify(Note(4000000 + 20000), CmClock::NowMs());
  EXPECT_EQ(announced + 1, sink.rates.size());
}

TEST_F(SendTrptTest, OversizedMediaIsRefusedAndPassThroughSendsAtOnce) {
  sfutest::TraceCapture trace;
  Start(nov::MEDTRPT_APP_VIDEO, false);
  // One byte more than the maxpktlen of 1224 set in Start.
  std::string big(1225, 'x');
  CCmMessageBlock* mb = sfutest::ChainOf(sfutest::Bytes(big.begin(), big.end()));
  EXPECT_EQ(CM_ERROR_FAILURE, trpts.back()->SendData(*mb, {}, CmClock::NowMs()));
  EXPECT_TRUE(trace.Contains("Assert failed: data_chain_len <= _max_packet_len"));
  // SendData does not take over the block: the caller destroys the chain after a refusal and after
  // a success alike.
  mb->DestroyChained();
  sink.sent.clear();
  const std::string unit = sfutest::Payload(1, 1224);
  mb = sfutest::ChainOf(sfutest::Bytes(unit.begin(), unit.end()));
  EXPECT_EQ(CM_OK, trpts.back()->SendData(*mb, {}, CmClock::NowMs()));
  mb->DestroyChained();
  ASSERT_EQ(1u, sink.sent.size()) << "without pacing the packet leaves inside SendData";
  EXPECT_EQ(nov::DASTPT_MEDDATA, sink.sent[0][0] & 0x0F);
  // The limit counts the media data only. A unit of the full 1224 bytes is accepted and leaves
  // behind an 8-byte header, so the PDU is 1232 bytes long.
  EXPECT_EQ(unit, std::string(sink.sent[0].begin() + 8, sink.sent[0].end()));
}

TEST_F(SendTrptTest, AnApplicationProbeLeavesAsOneUniquePdu) {
  struct Row {
    nov::MEDTRPT_APP_TYPE type;
    bool request;
    uint64_t id;
    const char* tail;  // after the 8-byte media header
  };
  const std::vector<Row> rows = {
      {nov::MEDTRPT_APP_VIDEO, true, 0x0000000100000002ull, "04 00 00 00000002 00000001"},
      {nov::MEDTRPT_APP_DATA, false, 0xFFFFFFFF00000000ull, "04 01 00 00000000 ffffffff"},
      {nov::MEDTRPT_APP_COOP_3, true, 7, "04 00 00 00000007 00000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    // The transports of earlier rows stay in the context, so each row needs its own type, and the
    // one under test is the last in the list.
    Start(row.type, false);
    sink.sent.clear();
    nov::NovAppNetProbe probe;
    probe._probe_id = row.id;
    probe._request = row.request;
    EXPECT_EQ(0, trpts.back()->SendAppProbeData(probe));
    ASSERT_EQ(1u, sink.sent.size());
    const sfutest::Bytes& pdu = sink.sent[0];
    ASSERT_EQ(19u, pdu.size());
    EXPECT_EQ(6, pdu[0] & 0x0F) << "the audio-unique PDU type";
    EXPECT_EQ(sfutest::FromHex(row.tail), sfutest::Bytes(pdu.begin() + 8, pdu.end()));
  }
}

TEST_F(SendTrptTest, AnIdleTransportSendsAKeepAliveEvery4001Milliseconds) {
  Start(nov::MEDTRPT_APP_VIDEO, true, true);
  ASSERT_NE(nullptr, platform.timer);
  EXPECT_EQ(25000, platform.timer->period_us);
  std::vector<int64_t> probes;
  const int64_t start = CmClock::NowMs();
  // Nothing runs by itself here: the clock moves by one timer period of 25 ms, then the trigger is
  // called by hand. The first tick at or past 4001 ms is 4025, and the next probe can come at 8050
  // at the earliest, so 10000 ms leave room for two.
  for (int64_t t = 0; t < 10000; t += 25) {
    CmClock::Advance(25);
    const size_t before = sink.sent.size();
    platform.timer->sink->OnTimerTrigger(platform.timer);
    for (size_t i = before; i < sink.sent.size(); ++i) {
      // Other packets may leave during the loop. A keep-alive is recognised by the probe type and
      // by its 12 bytes after the 8-byte header.
      if ((sink.sent[i][0] & 0x0F) == nov::DASTPT_PROBEDATA && sink.sent[i].size() == 8 + 12)
        probes.push_back(CmClock::NowMs() - start);
    }
  }
  ASSERT_GE(probes.size(), 2u);
  EXPECT_GE(probes[0], 4001);
  for (size_t i = 1; i < probes.size(); ++i) EXPECT_GE(probes[i] - probes[i - 1], 4001);
}

TEST_F(SendTrptTest, TheContextRefusesWhatItCannotHold) {
  sfutest::TraceCapture trace;
  CCmComAutoPtr<nov::ITrptSendApi> a, b, coop, audio;
  EXPECT_EQ(CM_OK, ctx->CreateDataTrpt(a, nov::MEDTRPT_APP_DATA));
  // The refusal depends on the type already present, not on the holder: b is still empty when it
  // is passed in.
  EXPECT_EQ(CM_ERROR_FOUND, ctx->CreateDataTrpt(b, nov::MEDTRPT_APP_DATA));
  EXPECT_TRUE(trace.Contains("[TPCTX]:CreateDataTrpt found appt=2 this="));
  EXPECT_EQ(a.Get(), ctx->GetHostEntity()) << "a single transport is host";
  EXPECT_EQ(CM_OK, ctx->CreateDataTrpt(coop, nov::MEDTRPT_APP_COOP_3));
  EXPECT_EQ(a.Get(), ctx->GetHostEntity()) << "data is host before cooperative content";
  EXPECT_EQ(CM_OK, ctx->CreateAudioTrpt(audio, nov::MEDTRPT_APP_AUDIO));
  ASSERT_NE(nullptr, dynamic_cast<nov::NovAudSendTrapt*>(audio.Get()));
  EXPECT_TRUE(trace.Contains("[AUDTT]:NovAudSendTrapt this="));
  EXPECT_EQ(CM_OK, ctx->DestroyAudioTrpt(audio));
  EXPECT_EQ(CM_OK, ctx->DestroyDataTrpt(a));
  // Destroying a transport also empties the caller's holder, so a second call finds nothing to
  // destroy and reports a failure instead of touching a freed object.
  EXPECT_EQ(CM_ERROR_FAILURE, ctx->DestroyDataTrpt(a)) << "the holder was cleared";
  EXPECT_EQ(CM_OK, ctx->DestroyDataTrpt(coop));
}

}  // namespace
