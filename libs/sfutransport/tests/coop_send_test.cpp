// Cooperative content: the sender that keeps every unit until the peer's
// expected sequence passes it and resends the two oldest on a silent link,
// and its transport (joining and leaving the scheduler, blocking the
// application, content priority). The peer test sends content over a lossy
// link: the independent peer reads every PDU and writes the acknowledgements
// (NACK list and expected sequence) a cooperative receiver sends.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "nov_coop_send_trpt.h"
#include "nov_send_trpt_context.h"
#include "nov_sender_coop.h"
#include "trace_capture.h"
#include "trpt_rigs.h"

namespace {

using nlohmann::json;
using sfutest::HexOf;
using sfutest::Payload;

struct CoopSenderRig {
  CoopSenderRig() : sender(&owner, &owner, nov::MEDTRPT_APP_COOP_4, 0) {
    owner.sender = &sender;
    sender.Start(sfutest::TestSendInfo(0));
  }
  // Each sent PDU's type and sequence number.
  std::vector<std::pair<int, int>> SentSince(size_t from) const {
    std::vector<std::pair<int, int>> out;
    for (size_t i = from; i < owner.sent.size(); ++i) {
      const std::string& h = owner.sent[i];
      out.emplace_back(std::stoi(h.substr(0, 2), nullptr, 16) & 0x0F, std::stoi(h.substr(4, 4), nullptr, 16));
    }
    return out;
  }
  sfutest::SenderOwner owner;
  nov::NovSenderCoop sender;
};

TEST(NovSenderCoop, TheExpectedSequenceEmptiesTheCacheUpToItself) {
  CoopSenderRig rig;
  for (int i = 0; i < 20; ++i) sfutest::SendMedia(rig.sender, nov::TCCST_NORMAL, Payload(i, 100), i);
  for (int i = 0; i < 10; ++i) rig.sender.WorkLoop(20 + i * 20);
  ASSERT_EQ(20u, rig.sender.NackCache().Count()) << "no age or count limit trims the cache";
  for (const auto& [type, sequ] : rig.SentSince(0)) EXPECT_EQ(nov::DASTPT_MEDDATA, type) << "no FEC is made";
  struct Row {
    const char* what;
    uint16_t ack;
    size_t left;
    int front;
  };
  for (const Row& row : {Row{"the first ten acknowledged", 10, 10, 10}, Row{"15 keeps 15..19", 15, 5, 15},
                         Row{"the same again changes nothing", 15, 5, 15},
                         Row{"an older, reordered acknowledgement is ignored", 12, 5, 15},
                         Row{"beyond everything cached", 30, 0, -1}}) {
    SCOPED_TRACE(row.what);
    rig.sender.SetActiveAckSequId(row.ack, 300);
    ASSERT_EQ(row.left, rig.sender.NackCache().Count());
    if (row.left) {
      EXPECT_EQ(row.front, rig.sender.NackCache().Front()->_cached_sequ);
    }
  }
  EXPECT_EQ(30, rig.sender.HasAcked());
}

TEST(NovSenderCoop, ASilentLinkGetsTheTwoOldestEvery601Milliseconds) {
  CoopSenderRig rig;
  for (int i = 0; i < 5; ++i) sfutest::SendMedia(rig.sender, nov::TCCST_NORMAL, Payload(i, 100), 1000);
  rig.sender.SetActiveAckSequId(2, 1000);
  std::vector<int64_t> resends;
  std::vector<std::set<int>> resent;
  int64_t repeat_ack_at = 1300;
  for (int64_t now = 1040; now <= 2400; now += 40) {
    if (now == repeat_ack_at) rig.sender.SetActiveAckSequId(2, now);  // no progress: the timer keeps running
    const size_t before = rig.owner.sent.size();
    rig.sender.WorkLoop(now);
    if (rig.owner.sent.size() == before) continue;
    resends.push_back(now);
    std::set<int> units;
    for (size_t i = before; i < rig.owner.sent.size(); ++i) {
      const std::string& h = rig.owner.sent[i];
      EXPECT_EQ(nov::DASTPT_NACKDATA, std::stoi(h.substr(0, 2), nullptr, 16) & 0x0F);
      // The retransmission's cached copy names the unit: type byte, then its number.
      units.insert(std::stoi(h.substr(16 + 2, 4), nullptr, 16));
    }
    resent.push_back(units);
  }
  ASSERT_EQ(2u, resends.size());
  EXPECT_EQ(1640, resends[0]) << "601 ms after the acknowledgement's progress, at the tick granularity";
  EXPECT_EQ(2280, resends[1]);
  for (const auto& units : resent) EXPECT_EQ((std::set<int>{2, 3}), units);
}

TEST(NovSenderCoop, RefusesFecAndNeverProbes) {
  sfutest::TraceCapture trace;
  CoopSenderRig rig;
  nov::NovGenedPacket fec;
  fec._kind = nov::FEC_DATA_PDU;
  CCmMessageBlock block(10);
  block.Write("0123456789", 10);
  fec._block = block.DuplicateChained();
  rig.sender.SendPacket(fec, nov::TCCST_NORMAL, 0);
  EXPECT_EQ(nullptr, fec._block) << "the packet no longer owns its block";
  EXPECT_TRUE(trace.Contains("[TSEND]:SendPacket invalid ptype=2 this="));
  uint32_t bytes = 1, count = 1;
  for (uint32_t budget : {0u, 500u, 100000u}) {
    rig.sender.GenProbe(nov::TCCST_STARTUP, budget, 10, bytes, count);
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(0u, count);
  }
  EXPECT_TRUE(rig.owner.sent.empty());
}

struct CoopSink : nov::ITrptSendSink {
  int SendTrptPacket(CCmMessageBlock& pdu) override {
    sent.push_back(sfutest::ToHex(sfutest::Flatten(pdu)));
    return 0;
  }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnSendBlocked(int what) override { blocked.push_back(what); }
  void OnSendRateNotice(uint32_t) override {}
  void OnNetworkRateIndication(int, uint32_t) override {}
  std::vector<std::string> sent;
  std::vector<int> blocked;
};

class CoopSendTrpt : public ::testing::Test {
 protected:
  void SetUp() override {
    CmClock::SetManualForTesting(true);
    nov::ISendTrptContextApi::CreateInstance(holder, {}, {0x111, 0});
    ctx = static_cast<nov::NovSendTrptContext*>(holder.Get());
    ASSERT_EQ(CM_OK, ctx->CreateDataTrpt(trpt, nov::MEDTRPT_APP_COOP_4));
    nov::SendTrptConfig cfg;
    cfg.psendenabled = true;
    cfg.appsender = false;  // forced on for cooperative content
    cfg.sink = &sink;
    cfg.platform = &platform;
    cfg.maxpktlen = 1224;
    nov::RateConfig rc;
    rc._maxrate = 20480000;
    ASSERT_EQ(CM_OK, trpt->Start(rc, cfg));
    coop = static_cast<nov::NovCoopSendTrapt*>(trpt.Get());
  }
  void TearDown() override {
    trpt->Stop();
    ctx->DestroyDataTrpt(trpt);
    holder = nullptr;
    CmClock::SetManualForTesting(false);
  }
  CmResultCode Content(int n, int32_t priority = 0, size_t len = 1200) {
    const std::string p = Payload(n, len);
    CCmMessageBlock* mb = sfutest::ChainOf(sfutest::Bytes(p.begin(), p.end()));
    nov::DataAttr attr;
    attr._priority = priority;
    const CmResultCode rc = trpt->SendData(*mb, attr, CmClock::NowMs());
    mb->DestroyChained();
    return rc;
  }
  void Tick(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 40) {
      CmClock::Advance(40);
      if (platform.timer && platform.timer->sink) platform.timer->sink->OnTimerTrigger(platform.timer);
    }
  }
  void Rate(uint32_t bps) {
    nov::INovCtrlSendOwner::Notify n;
    n._rate = bps;
    n._valid = true;
    ctx->OnProbeNotify(n, CmClock::NowMs());
  }
  void AckAll() {
    nov::NetTrptNackAck ack;
    ack._has_expect = true;
    ack._expect_sequ = coop->Sender()->MedSequ();
    ack._time = CmClock::NowMs();
    trpt->RecvNackAck(ack);
  }

  sfutest::FakePlatform platform;
  CoopSink sink;
  CCmComAutoPtr<nov::ISendTrptContextApi> holder;
  nov::NovSendTrptContext* ctx = nullptr;
  CCmComAutoPtr<nov::ITrptSendApi> trpt;
  nov::NovCoopSendTrapt* coop = nullptr;
};

TEST_F(CoopSendTrpt, ContentMakesItActiveAndTwelveQuietSecondsIdle) {
  ASSERT_NE(nullptr, platform.timer);
  EXPECT_EQ(40000, platform.timer->period_us);
  EXPECT_TRUE(coop->_appdata_sender);
  EXPECT_FALSE(coop->IsCoopActive());
  Rate(8000000);
  ASSERT_EQ(CM_OK, Content(0));
  EXPECT_TRUE(coop->IsCoopActive());
  Tick(200);
  ASSERT_FALSE(sink.sent.empty()) << "the scheduler serves it once active";
  for (const std::string& h : sink.sent) {
    const int type = std::stoi(h.substr(0, 2), nullptr, 16);
    EXPECT_EQ(nov::DASTPT_MEDDATA, type & 0x0F);
    EXPECT_NE(0, type >> 4) << "the state nibble is never 0 on media";
  }
  Tick(12000);
  EXPECT_TRUE(coop->IsCoopActive()) << "an unacknowledged unit keeps it active";
  AckAll();
  Tick(40);
  EXPECT_FALSE(coop->IsCoopActive()) << "idle 12001 ms after the last content, with nothing left";
  EXPECT_EQ(0u, coop->GetCoopUseRate());
}

TEST_F(CoopSendTrpt, TooMuchUnsentBlocksTheApplicationUntilHalfHasLeft) {
  sfutest::TraceCapture trace;
  EXPECT_EQ(CM_ERROR_FAILURE, Content(0, 1)) << "content carries priority 0";
  EXPECT_TRUE(trace.Contains("Assert failed: dattr._priority == 0"));
  EXPECT_EQ(CM_ERROR_FAILURE, Content(0, 0, 1225));
  // No rate notified: the scheduler's floor lets little leave while 3 MiB pile up.
  int n = 0;
  while (sink.blocked.empty() && n < 4000) ASSERT_EQ(CM_OK, Content(n++)) << "blocked content is still accepted";
  ASSERT_EQ((std::vector<int>{1}), sink.blocked);
  EXPECT_GT(coop->SaveLen(), nov::NovCoopSendTrapt::kBlockSaveLen);
  EXPECT_TRUE(coop->Blocked());
  Rate(40000000);
  for (int i = 0; i < 500 && sink.blocked.size() < 2; ++i) {
    Tick(40);
    AckAll();
  }
  ASSERT_EQ((std::vector<int>{1, 2}), sink.blocked);
  EXPECT_LT(coop->SaveLen(), nov::NovCoopSendTrapt::kResumeSaveLen);
  EXPECT_TRUE(trace.Contains("cansend, mlen="));
}

class CoopSendPeer : public CoopSendTrpt {
 protected:
  void SetUp() override {
    if (!m_peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_peer.Why());
    CoopSendTrpt::SetUp();
  }
  beamora::testing::SfuPeer m_peer;
};

// 2000 units over a link that loses 10 % each way in bursts; the peer reads
// every PDU that arrives and writes the acknowledgements, the test keeps the
// cooperative receiver's order: deliver at the expected sequence, keep what
// is ahead, ask for the gaps.
TEST_F(CoopSendPeer, EveryUnitArrivesInOrderOnceOverALossyLink) {
  sfutest::RecvRig feedback;  // decodes the peer's acknowledgements as a channel does
  feedback.sink.on_nack = [&](nov::NetTrptNackAck& ack) { trpt->RecvNackAck(ack); };
  Rate(8000000);
  std::mt19937 rng(55);
  int lose_left = 0;
  auto lost = [&] {
    if (lose_left > 0) {
      --lose_left;
      return true;
    }
    if (rng() % 100 < 4) {
      lose_left = static_cast<int>(rng() % 3);
      return true;
    }
    return false;
  };
  constexpr int kUnits = 2000;
  std::map<int, std::string> ahead;  // by sequence number
  std::vector<int> delivered;
  int expected = 0;
  int next = 0;
  size_t seen = 0;
  int retransmissions = 0;
  for (int step = 0; step < 3000 && static_cast<int>(delivered.size()) < kUnits; ++step) {
    for (int i = 0; i < 8 && next < kUnits; ++i, ++next) ASSERT_EQ(CM_OK, Content(next, 0, 200 + next % 1000));
    Tick(40);
    json arrived = json::array();
    for (; seen < sink.sent.size(); ++seen) {
      if (!lost()) arrived.push_back(sink.sent[seen]);
    }
    if (arrived.empty()) continue;
    const json pdus = m_peer.Request({{"op", "decode_many"}, {"kind", "media"}, {"hex", arrived}});
    for (const json& item : pdus.value("items", json::array())) {
      ASSERT_EQ(0, item.value("rc", -1));
      const json& f = item["fields"];
      const int type = f.value("type", -1);
      ASSERT_TRUE(type == nov::DASTPT_MEDDATA || type == nov::DASTPT_NACKDATA) << "no FEC or probe: " << f.dump();
      EXPECT_NE(0, f.value("cc", 0));
      int sequ = f["sequ"];
      std::string payload = f["payload"];
      if (type == nov::DASTPT_NACKDATA) {
        ++retransmissions;
        const json cached = m_peer.Request({{"op", "decode"}, {"kind", "cached"}, {"hex", payload}});
        ASSERT_EQ(0, cached.value("rc", -1));
        sequ = cached["fields"]["csequ"];
        payload = cached["fields"]["payload"];
      }
      if (static_cast<int16_t>(static_cast<uint16_t>(sequ - expected)) >= 0) ahead.emplace(sequ, payload);
    }
    while (!ahead.empty() && ahead.begin()->first == expected) {
      delivered.push_back(expected);
      EXPECT_EQ(HexOf(Payload(expected, 200 + expected % 1000)), ahead.begin()->second) << expected;
      ahead.erase(ahead.begin());
      ++expected;
    }
    json nack = json::array();
    for (int s = expected; !ahead.empty() && s < ahead.rbegin()->first && nack.size() < 192; ++s) {
      if (!ahead.count(s)) nack.push_back(s);
    }
    json fields = {{"flags", nack.empty() ? 0x20 : 0x30}, {"expect", expected}, {"nack", nack}};
    const json ack = m_peer.Request({{"op", "encode"}, {"kind", "feedback"}, {"fields", fields}});
    ASSERT_EQ(0, ack.value("rc", -1));
    if (!lost()) feedback.Feed(sfutest::FromHex(ack["hex"]));
  }
  ASSERT_EQ(kUnits, static_cast<int>(delivered.size())) << "delivered in order, each once";
  EXPECT_GT(retransmissions, 0);
  AckAll();
  EXPECT_EQ(0u, coop->Sender()->NackCache().Count());
}

}  // namespace
