// The pass-through transports: blocks go straight to the sink, the rest of
// the interface answers "not available" or does nothing, and nothing is
// handed on before Start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nov_empty_trpt.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

struct Sinks : nov::ITrptSendSink, nov::ITrptRecvSink {
  int SendTrptPacket(CCmMessageBlock& pdu) override {
    sent.push_back(pdu.FlattenChained());
    return 0;
  }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}

  void OnRecvMediaData(CCmMessageBlock& data, int64_t now) override {
    received.push_back(data.FlattenChained());
    times.push_back(now);
  }
  void OnRecvSignalData(CCmMessageBlock&) override {}
  void SendCtrlData(CCmMessageBlock&, int64_t) override {}
  void OnRecvNackAck(nov::NetTrptNackAck&) override {}
  void OnRecvLossAck(uint32_t, uint32_t, int64_t) override {}
  void OnRecvNoData() override {}
  void OnRecvNetAck(const NetAckInfo&, int64_t) override {}
  void OnRecvAudQosAck(const NetAudAckInfo&) override {}
  void OnRecvBatchAck(NetTrptBatchActiveAck&) override {}
  void OnRecvAppProbe(const nov::NovAppNetProbe&) override {}
  void OnRecvRateInfo(uint32_t, uint16_t) override {}
  void OnRecvPeerActive(int64_t) override {}

  std::vector<std::string> sent;
  std::vector<std::string> received;
  std::vector<int64_t> times;
};

TEST(NovEmptyTrpt, SendHandsBlocksToItsSink) {
  sfutest::TraceCapture trace;
  Sinks sinks;
  CCmMessageBlock* mb = sfutest::ChainOf({1, 2, 3, 4, 5}, {2});
  {
    CCmComAutoPtr<nov::ITrptSendApi> t(new nov::NovEmptySendTrpt(nov::MEDTRPT_APP_COOP_3));
    EXPECT_TRUE(trace.Contains("[SMPTRPT]:NovEmptySendTrpt apptype=3 this="));
    EXPECT_EQ(CM_ERROR_FAILURE, t->SendData(*mb, {}, 0)) << "no sink before Start";
    nov::SendTrptConfig cfg;
    cfg.sink = &sinks;
    EXPECT_EQ(CM_OK, t->Start({}, cfg));
    EXPECT_EQ(CM_OK, t->SendData(*mb, {}, 0));
    EXPECT_EQ((std::vector<std::string>{std::string("\x01\x02\x03\x04\x05", 5)}), sinks.sent);
    EXPECT_EQ(nov::MEDTRPT_APP_COOP_3, t->GetAppType());
    nov::NetTrptStatis st;
    nov::SendNetTrptStatis rs;
    EXPECT_EQ(CM_ERROR_FAILURE, t->GetSendTrptStatis(st));
    EXPECT_EQ(CM_ERROR_FAILURE, t->GetSendReportMetrics(rs));
    EXPECT_EQ(CM_ERROR_FAILURE, t->UpdateMediaRequestRate(100000));
    EXPECT_EQ(-1, t->SendAppProbeData({}));
    EXPECT_EQ(CM_OK, t->Stop());
  }
  EXPECT_TRUE(trace.Contains("[SMPTRPT]:~NovEmptySendTrpt this="));
  mb->DestroyChained();
}

TEST(NovEmptyTrpt, ReceiveHandsBlocksToItsSinkAsMedia) {
  sfutest::TraceCapture trace;
  Sinks sinks;
  CCmMessageBlock* mb = sfutest::ChainOf({9, 8, 7});
  {
    CCmComAutoPtr<nov::ITrptRecvApi> t(new nov::NovEmptyRecvTrpt(nov::MEDTRPT_APP_DATA));
    EXPECT_TRUE(trace.Contains("[SMPTRPT]:NovEmptyRecvTrpt apptype=2 this="));
    EXPECT_EQ(CM_ERROR_FAILURE, t->OnReceiveData(*mb, 5));
    nov::RecvTrptConfig cfg;
    cfg.sink = &sinks;
    EXPECT_EQ(CM_OK, t->Start(cfg));
    EXPECT_EQ(CM_OK, t->OnReceiveData(*mb, 42));
    EXPECT_EQ((std::vector<std::string>{"\x09\x08\x07"}), sinks.received);
    EXPECT_EQ((std::vector<int64_t>{42}), sinks.times);
    nov::NetTrptStatis st;
    EXPECT_EQ(CM_ERROR_FAILURE, t->GetReceiveTrptStatis(st));
    EXPECT_EQ(nov::MEDTRPT_APP_DATA, t->GetAppType());
  }
  EXPECT_TRUE(trace.Contains("[SMPTRPT]:~NovEmptyRecvTrpt this="));
  mb->DestroyChained();
}

}  // namespace
