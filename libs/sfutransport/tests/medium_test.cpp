// The transport medium: the rate steps and limits it starts the send
// transport with, the kinds it asks its contexts for, and its forwards to a
// send transport that may be missing.
#include <gtest/gtest.h>

#include "NovDataTrptMedium.h"
#include "beamora/testing/recording_trpt.h"
#include "trace_capture.h"

namespace {

TEST(TrptMedium, RateConfigFromTheStartupProfile) {
  struct Row {
    uint8_t steps;
    uint32_t profile;
    uint32_t rate;
    uint32_t maxprobe;
    std::vector<uint32_t> expected;
    uint32_t maxrate;
  };
  // Profile 0 climbs through 819200, 2097152 and 4194304, profile 1 through 3145728, 6291456 and
  // 9437184. A rate below the first step gives no steps. A rate between the first and second
  // replaces the second, as 1000000 does for 2097152. The third appears only once the rate reaches
  // it, so 3000000 ends the list at 2097152. With startupsteps 0 the list is empty whatever the
  // profile.
  const std::vector<Row> rows = {
      {1, 0, 3000000, 0, {819200, 2097152}, 3000000},
      {1, 0, 1000000, 0, {819200, 1000000}, 1000000},
      {1, 0, 500000, 0, {}, 500000},
      {1, 0, 4194304, 0, {819200, 2097152, 4194304}, 4194304},
      {1, 1, 9437184, 0, {3145728, 6291456, 9437184}, 9437184},
      {1, 1, 6291455, 0, {3145728, 6291455}, 6291455},
      {0, 1, 9437184, 0, {}, 9437184},
      {0, 0, 8192000, 2000000, {}, 2000000},
      {0, 0, 1000000, 2000000, {}, 1000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "rate " << row.rate << " profile " << row.profile << " maxprobe "
                                      << row.maxprobe);
    p2p::MediumTrptConfig cfg;
    cfg.startupsteps = row.steps;
    cfg.startupprofile = row.profile;
    cfg.rate = row.rate;
    cfg.maxprobe = row.maxprobe;
    const nov::RateConfig rc = p2p::NovDataTrptMedium::BuildRateConfig(cfg);
    EXPECT_EQ(row.expected, rc._steps);
    // The limit is the smaller of rate and maxprobe, 2000000 for a rate of 8192000 but 1000000 for
    // a rate of 1000000. A maxprobe of 0 means no cap, not a cap of zero.
    EXPECT_EQ(row.maxrate, rc._maxrate);
    EXPECT_EQ(row.maxprobe, rc._maxprobe);
  }
}

// A concrete medium without a network: it counts the two calls the tests look at, ignores the
// other notifications, and opens the transport pointers and the stop to the tests.
class Medium : public p2p::NovDataTrptMedium {
 public:
  // Returns a failure on purpose, so that the 0 expected from the send sink cannot simply be this
  // result passed on.
  int SendPduToNetwork(CCmMessageBlock&) override {
    ++sent;
    return -1;
  }
  int SendCtrlPduToNetwork(CCmMessageBlock&, int64_t) override { return 0; }
  void DeliverMedia(CCmMessageBlock&, int64_t) override {}
  void DeliverSignalUnit(CCmMessageBlock&) override {}
  void NotifyNoData() override {}
  void NotifyNetRecved(int64_t) override {}
  void NotifyPeerHeard(int64_t) override { ++heard; }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void Stop() { StopTransports(); }
  // Borrowed pointers: the medium keeps the reference, and they are null again after Stop.
  nov::ITrptSendApi* Send() const { return _send_trpt.Get(); }
  nov::ITrptRecvApi* Recv() const { return _recv_trpt.Get(); }
  int sent = 0;
  int heard = 0;
};

TEST(TrptMedium, KindsChooseTheApplicationTypeAndAudioFlags) {
  struct Row {
    uint32_t kind;
    nov::MEDTRPT_APP_TYPE type;
    bool audio;
  };
  // Kinds 1 to 5 have a type of their own; the unknown kind 9 falls back to video. Only kind 1
  // turns on the audio settings.
  for (const Row& row : {Row{1, nov::MEDTRPT_APP_AUDIO, true}, Row{2, nov::MEDTRPT_APP_VIDEO, false},
                         Row{3, nov::MEDTRPT_APP_DATA, false}, Row{4, nov::MEDTRPT_APP_COOP_3, false},
                         Row{5, nov::MEDTRPT_APP_COOP_4, false}, Row{9, nov::MEDTRPT_APP_VIDEO, false}}) {
    SCOPED_TRACE(row.kind);
    // The record is shared with both contexts and lives outside the transports, so the count of
    // destroyed ones can still be read after Stop.
    auto rec = std::make_shared<beamora::testing::TrptRecord>();
    CCmComAutoPtr<nov::ISendTrptContextApi> sctx(new beamora::testing::RecordingSendCtx(rec));
    CCmComAutoPtr<nov::IRecvTrptContextApi> rctx(new beamora::testing::RecordingRecvCtx(rec));
    Medium medium;
    p2p::MediumTrptConfig cfg;
    cfg.kind = row.kind;
    cfg.rate = 1000000;
    cfg.timeout = 9;
    medium.StartSendTrpt(cfg, sctx.Get());
    medium.StartRecvTrpt(cfg, rctx.Get());
    // Starting twice must not replace the running transport; the record has to show one start.
    medium.StartSendTrpt(cfg, sctx.Get());
    ASSERT_NE(nullptr, medium.Send());
    EXPECT_EQ(row.type, medium.Send()->GetAppType());
    EXPECT_EQ(row.type, medium.Recv()->GetAppType());
    EXPECT_EQ(1, rec->sendStarts) << "a second start is ignored";
    EXPECT_EQ(row.audio, rec->sendCfg.enable_nack);
    EXPECT_EQ(row.audio, rec->sendCfg.enable_fec);
    EXPECT_EQ(row.audio, rec->recvCfg.audioflag);
    EXPECT_EQ(9u, rec->recvCfg.timeout);
    CCmMessageBlock pdu(4);
    // The packet goes from the transport's sink to SendPduToNetwork of the medium. The sent
    // counter proves that it got there, although the caller is not told of the -1.
    EXPECT_EQ(0, rec->sendSink->SendTrptPacket(pdu)) << "0 whatever the channel did";
    EXPECT_EQ(1, medium.sent);
    // Stop gives up both directions, hence two destroyed transports.
    medium.Stop();
    EXPECT_EQ(2, rec->destroyed);
    EXPECT_EQ(nullptr, medium.Send());
  }
}

TEST(TrptMedium, WithoutTransportsNothingIsForwarded) {
  sfutest::TraceCapture trace;
  Medium medium;
  p2p::MediumTrptConfig cfg;
  // A null context is caught by an assert line for each start and leaves that transport missing,
  // which is the state the rest of the test needs.
  medium.StartSendTrpt(cfg, nullptr);
  medium.StartRecvTrpt(cfg, nullptr);
  EXPECT_EQ(2u, trace.Count("Assert failed: m_pRawPtr"));
  // Without a send transport the loss report and the acknowledgement end here and do not count as
  // a sign of life from the peer. The explicit peer-active call needs no transport and does reach
  // NotifyPeerHeard.
  medium.OnRecvLossAck(5, 6, 100);
  medium.OnRecvNetAck({}, 100);
  EXPECT_EQ(0, medium.heard) << "the signal transport is not told either";
  medium.OnRecvPeerActive(100);
  EXPECT_EQ(1, medium.heard);
  CCmMessageBlock data(4);
  // Data calls report the missing transport to the caller as a failure and leave an assert line
  // naming the pointer, unlike the feedback calls above, which return nothing.
  EXPECT_EQ(CM_ERROR_FAILURE, medium.OnRecvNetData(data));
  EXPECT_EQ(CM_ERROR_FAILURE, medium.SendMediaData(data, nov::DataAttr{}, 0));
  EXPECT_TRUE(trace.Contains("_recv_trpt != nullptr"));
  EXPECT_TRUE(trace.Contains("_send_trpt != nullptr"));
}

}  // namespace
