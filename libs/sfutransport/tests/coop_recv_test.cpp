// The cooperation-share receiver: strict in-order delivery, units ahead of a
// gap held until it is filled, NACKs paced at 100 ms, active ACKs spaced 80,
// 160, 320 ... ms after an advance and seven at most, old copies reported as
// disordered; and its receive transport's flow-control PDUs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmClock.h"
#include "nov_recver_coop.h"
#include "rs_fec_fun.h"
#include "trpt_rigs.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;

struct Ack {
  int64_t at;
  uint8_t flags;
  std::vector<uint16_t> nack;
  uint16_t expected;
};

struct CoopOwner : nov::INovReceiverOwner {
  void DataRecved(const nov::MediaDataPduHeader&, uint32_t, int64_t) override {}
  void MedctrlLDataRecved(const nov::MediaDataPduHeader&, CCmMessageBlock&, uint32_t, int64_t) override {}
  void MediaDataRecved(const nov::MediaDataPduHeader&, CCmMessageBlock& payload, int64_t) override {
    delivered.push_back(payload.FlattenChained());
  }
  void MediaDataRecved(CCmMessageBlock& payload, int64_t) override { delivered.push_back(payload.FlattenChained()); }
  void AckRecved(const nov::AckFields&, int64_t) override {}
  void DisorderCoopDataRecved(const nov::MediaDataPduHeader& h, uint32_t, int64_t) override {
    disorder.push_back(h._sequ);
  }
  void OnSendNackAck(const nov::AckFields& f) override {
    acks.push_back({CmClock::NowMs(), f._flags, std::vector<uint16_t>(f._loss_sequ, f._loss_sequ + f._loss_sequ_num),
                    f._expect_sequ});
  }
  nov::RsFecContext& GetRsFecContext() override { return rs; }
  void OnRecvMediaSignal(CCmMessageBlock&) override {}
  bool IsNackDisabled() const override { return false; }
  void OnRecvAppProbeData(const nov::NovFormatedProbeSeg&) override {}

  nov::RsFecContext rs;
  std::vector<std::string> delivered;
  std::vector<uint16_t> disorder;
  std::vector<Ack> acks;
};

std::string Unit(uint16_t s) { return sfutest::Payload(s, 40); }

Bytes MediaPdu(uint16_t s) {
  return sfutest::WireEncode("media", {{"type", 1}, {"sequ", s}, {"ts", s}, {"payload", sfutest::HexOf(Unit(s))}})
      .bytes;
}

// A retransmission of unit `s` (kind 1) or of a FEC unit (kind 2).
Bytes NackPdu(uint16_t s, int kind = 1) {
  nlohmann::json cached = {{"dtype", kind}, {"csequ", s}, {"payload", sfutest::HexOf(Unit(s))}};
  const Bytes c = sfutest::WireEncode("cached", cached).bytes;
  return sfutest::WireEncode("media", {{"type", 4}, {"sequ", 900 + s}, {"ts", 0}, {"payload", sfutest::ToHex(c)}})
      .bytes;
}

class CoopReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    CmClock::SetManualForTesting(true);
    recv = std::make_unique<nov::NovRecverCoop>(&owner, nov::MEDTRPT_APP_COOP_3);
    recv->Start(CmClock::NowMs());
  }
  void TearDown() override {
    recv.reset();
    CmClock::SetManualForTesting(false);
  }
  void Feed(const Bytes& pdu) {
    CCmMessageBlock* mb = sfutest::ChainOf(pdu);
    recv->OnReceive(*mb, CmClock::NowMs());
    mb->DestroyChained();
  }
  // The transport's 20 ms work loop for `ms`.
  void Run(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      CmClock::Advance(10);
      recv->WorkLoopPriv(CmClock::NowMs());
    }
  }
  std::vector<std::string> Units(std::initializer_list<uint16_t> s) {
    std::vector<std::string> out;
    for (uint16_t n : s) out.push_back(Unit(n));
    return out;
  }

  CoopOwner owner;
  std::unique_ptr<nov::NovRecverCoop> recv;
};

TEST_F(CoopReceiver, GapIsHeldAskedForAfter100MsAndFilledInOrder) {
  for (uint16_t s = 0; s < 5; ++s) Feed(MediaPdu(s));
  EXPECT_EQ(Units({0, 1, 2, 3, 4}), owner.delivered) << "in order: delivered at once";
  EXPECT_EQ(0u, recv->Units().Count()) << "and never held";

  owner.acks.clear();
  Feed(MediaPdu(7));
  Feed(MediaPdu(8));
  EXPECT_EQ(5u, owner.delivered.size());
  EXPECT_EQ(2u, recv->Units().Count());
  EXPECT_EQ((std::vector<uint16_t>{7, 8}), owner.disorder);
  Run(90);
  for (const Ack& a : owner.acks) EXPECT_FALSE(a.flags & 0x10) << "no NACK before 100 ms";
  Run(20);
  std::vector<Ack> nacks;
  for (const Ack& a : owner.acks) {
    if (a.flags & 0x10) nacks.push_back(a);
  }
  ASSERT_EQ(1u, nacks.size());
  EXPECT_EQ(0x30, nacks[0].flags);
  EXPECT_EQ((std::vector<uint16_t>{5, 6}), nacks[0].nack);
  EXPECT_EQ(5, nacks[0].expected);

  Feed(MediaPdu(5));
  EXPECT_EQ(Units({0, 1, 2, 3, 4, 5}), owner.delivered);
  Feed(NackPdu(6));  // the retransmission fills the rest of the gap
  EXPECT_EQ(Units({0, 1, 2, 3, 4, 5, 6, 7, 8}), owner.delivered);
  EXPECT_EQ(9, recv->Expected());
  EXPECT_EQ(0u, recv->Units().Count());

  owner.disorder.clear();
  Feed(MediaPdu(3));
  Feed(NackPdu(4));
  EXPECT_EQ(9u, owner.delivered.size()) << "old copies are not delivered";
  EXPECT_EQ((std::vector<uint16_t>{3}), owner.disorder) << "a media copy is reported as disordered";
  Feed(NackPdu(9, 2));
  EXPECT_EQ(9u, owner.delivered.size()) << "a retransmitted FEC unit is dropped";
  EXPECT_EQ(9, recv->Expected());
}

TEST_F(CoopReceiver, ActiveAcksDoubleTheirSpacingAndStopAfterSeven) {
  Feed(MediaPdu(0));
  owner.acks.clear();
  CmClock::Advance(1000);
  Feed(MediaPdu(1));  // an advance restarts the cycle
  const int64_t advanced = CmClock::NowMs();
  Run(20000);
  std::vector<int64_t> times;
  for (const Ack& a : owner.acks) {
    EXPECT_EQ(0x20, a.flags);
    EXPECT_EQ(2, a.expected);
    times.push_back(a.at);
  }
  ASSERT_EQ(7u, times.size()) << "seven active ACKs without progress";
  EXPECT_EQ(advanced, times[0]) << "the first at the advance, more than 80 ms after the last";
  int64_t spacing = 160;
  for (size_t i = 1; i < times.size(); ++i, spacing *= 2) {
    EXPECT_GT(times[i] - times[i - 1], spacing) << "ACK " << i;
    EXPECT_LE(times[i] - times[i - 1], spacing + 20) << "ACK " << i;
  }
  Feed(MediaPdu(2));
  Run(200);
  EXPECT_GT(owner.acks.size(), 7u) << "progress starts a new cycle";
  EXPECT_EQ(3, owner.acks.back().expected);
  EXPECT_FALSE(recv->SetSequence(5, CmClock::NowMs()));
}

TEST(CoopReceiveTransport, ContentTypesGetTheInOrderReceiver) {
  CmClock::SetManualForTesting(true);
  const std::vector<std::string> in_order = {Unit(0), Unit(1), Unit(2)};
  for (nov::MEDTRPT_APP_TYPE type : {nov::MEDTRPT_APP_COOP_3, nov::MEDTRPT_APP_COOP_4}) {
    sfutest::RecvRig rig(type);
    ASSERT_EQ(CM_OK, rig.start_rc);
    ASSERT_NE(nullptr, dynamic_cast<nov::NovRecverCoop*>(rig.Media().Receiver()));
    rig.Feed(MediaPdu(0));
    rig.Feed(MediaPdu(2));
    rig.Tick(600);
    bool nacked = false;
    for (const std::string& hex : rig.sink.ctrl) {
      const auto f = sfutest::WireDecode("feedback", sfutest::FromHex(hex));
      if (f.rc == 0 && f.fields.contains("nack")) nacked = f.fields["nack"] == nlohmann::json::array({1});
    }
    EXPECT_TRUE(nacked) << "the gap is asked for through a flow-control PDU";
    rig.Feed(MediaPdu(1));
    EXPECT_EQ(in_order, rig.sink.media);
  }
  CmClock::SetManualForTesting(false);
}

}  // namespace
