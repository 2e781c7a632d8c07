// The experimental media sender on its send template: what the independent
// peer reads of its media, FEC, retransmission and probe PDUs (shared
// numbering, state nibble, FEC parity against zfec over the cached copies,
// the cached copy inside every retransmission, the header segments), and
// its retransmission, drop and media-ratio rules. Times are given to the
// sender directly.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "nov_sender2.h"
#include "rs_fec_fun.h"
#include "trace_capture.h"
#include "trpt_rigs.h"
#include "wire_codec.h"

namespace {

using nlohmann::json;
using nov::experimental::NovSender2;
using sfutest::Bytes;
using sfutest::FromHex;
using sfutest::HexOf;
using sfutest::Payload;
using sfutest::ToHex;
using Rig = sfutest::SenderRig;

// Reads the sender's datagrams through a separate decoder, so an error made alike in the sender
// and in its own parser would still show. SetUp gives up with the peer's reason when the peer has
// not started, as each test here depends on its answers.
class SenderPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_peer.Why());
  }
  // Each datagram as the peer reads it: media-header kinds as "media", FEC as "fec".
  std::vector<json> Decode(const std::vector<std::string>& hex) {
    std::vector<json> out;
    for (const std::string& h : hex) {
      // The low four bits of the first byte are the PDU type. FEC has its own layout; the other
      // types share the media header and go through one decoder.
      const uint8_t type = static_cast<uint8_t>(std::stoi(h.substr(0, 2), nullptr, 16) & 0x0F);
      const json a = m_peer.Request({{"op", "decode"}, {"kind", type == 2 ? "fec" : "media"}, {"hex", h}});
      EXPECT_EQ(0, a.value("rc", -1)) << h;
      // A failed decode still adds an empty object, so entry i always belongs to datagram i. The
      // defaults such as -1 in later lookups then make the missing fields fail their checks.
      out.push_back(a.value("fields", json::object()));
    }
    return out;
  }
  json DecodeCached(const std::string& hex) {
    const json a = m_peer.Request({{"op", "decode"}, {"kind", "cached"}, {"hex", hex}});
    EXPECT_EQ(0, a.value("rc", -1)) << hex;
    return a.value("fields", json::object());
  }
  // Builds the form in which the sender caches a media unit: a small header with the sequence
  // number, then the payload. Parity is computed over these bytes and not over the bare payload.
  std::string CachedCopy(uint16_t sequ, const std::string& payload) {
    const json a = m_peer.Request({{"op", "encode"},
                                   {"kind", "cached"},
                                   {"fields", {{"dtype", 1}, {"csequ", sequ}, {"payload", HexOf(payload)}}}});
    return a.value("hex", "");
  }
  beamora::testing::SfuPeer m_peer;
};

TEST_F(SenderPeer, MediaAndFecShareOneNumberingAndParityMatchesZfec) {
  struct Row {
    sfutest::SenderKind kind;
    nov::MEDTRPT_APP_TYPE type;
  };
  for (const Row& row : {Row{sfutest::SenderKind::kExperimental, nov::MEDTRPT_APP_VIDEO},
                         Row{sfutest::SenderKind::kStandard, nov::MEDTRPT_APP_VIDEO},
                         Row{sfutest::SenderKind::kStandard, nov::MEDTRPT_APP_DATA}}) {
    SCOPED_TRACE(
        ::testing::Message() << (row.kind == sfutest::SenderKind::kExperimental ? "experimental " : "standard ")
                             << row.type);
    sfutest::AnySenderRig rig(row.kind, row.type);
    rig.sender->SetLossRate(10, 0);
    std::mt19937 rng(7);
    std::map<int, std::string> payloads;  // by media sequence number
    int64_t now = 0;
    int media = 0;
    for (int i = 0; i < 300; ++i, now += 5) {
      const std::string p = Payload(i, 100 + rng() % 1125);
      // The number must be read before the unit is sent, as it is the one the unit will take. The
      // loop index would not do, because FEC PDUs take numbers from the same counter.
      payloads[rig.sender->MedSequ()] = p;
      rig.Media(p, now);
      ++media;
      if (i % 5 == 4) rig.sender->WorkLoop(now);
    }
    const std::vector<json> pdus = Decode(rig.owner.sent);
    ASSERT_EQ(rig.owner.sent.size(), pdus.size());
    int expect = 0;
    int fecs = 0;
    std::map<int, std::vector<const json*>> groups;  // FEC PDUs by group start
    for (const json& f : pdus) {
      const int type = f.value("type", -1);
      ASSERT_TRUE(type == 1 || type == 2) << f.dump();
      EXPECT_EQ(nov::TCCST_NORMAL, f.value("cc", 0)) << "the state nibble of every media-derived PDU";
      EXPECT_EQ(expect, f.value("sequ", -1)) << "media and FEC draw from one counter";
      // The number has 16 bits, so 65535 is followed by 0.
      expect = (expect + 1) & 0xFFFF;
      if (type == 1) {
        EXPECT_EQ(HexOf(payloads[f["sequ"].get<int>()]), f["payload"]);
      } else {
        ++fecs;
        // The stored pointers refer to elements of pdus, which is const and does not change while
        // the groups are in use.
        groups[f["beg"].get<int>()].push_back(&f);
      }
    }
    EXPECT_EQ(media + fecs, static_cast<int>(pdus.size()));
    ASSERT_GE(groups.size(), 5u) << "FEC groups at 10 % loss";
    for (const auto& [beg, fec] : groups) {
      SCOPED_TRACE(beg);
      const int k = (*fec[0])["raw"];
      const int f = (*fec[0])["fnum"];
      ASSERT_EQ(static_cast<size_t>(f), fec.size());
      json raws = json::array();
      // A group covers consecutive numbers: with beg 10 and raw 4 the units are 10 to 13. A FEC
      // number among them would have no stored payload, and the parity would then not match.
      for (int j = 0; j < k; ++j) raws.push_back(CachedCopy(static_cast<uint16_t>(beg + j), payloads[beg + j]));
      const json parity = m_peer.Request({{"op", "fec_parity"}, {"raws", raws}, {"f", f}});
      ASSERT_EQ(0, parity.value("rc", -1)) << parity.dump();
      for (const json* p : fec) {
        const int idx = (*p)["idx"];
        EXPECT_EQ(parity["parity"][idx], (*p)["payload"]) << "FEC unit " << idx;
        EXPECT_EQ(parity["lenp"][idx], (*p)["lenp"]) << "length protection of FEC unit " << idx;
      }
    }
  }
}

TEST_F(SenderPeer, RetransmissionsCarryTheCachedCopyOnceThenTwiceAfterTheGap) {
  Rig rig;
  for (int i = 0; i < 20; ++i) rig.Media(Payload(i, 300 + i), i);
  rig.owner.sent.clear();
  const int64_t t0 = 100;
  // The list is out of order on purpose: the answers come in ascending order, 3 before 7, and the
  // unknown 500 is skipped without holding up the others.
  rig.sender.OnNackAcked({7, 3, 500}, t0);
  ASSERT_EQ(2u, rig.owner.sent.size()) << "500 was never sent";
  const auto first = Decode(rig.owner.sent);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(4, first[i].value("type", 0));
    EXPECT_EQ(static_cast<int>(i), first[i].value("sequ", -1)) << "retransmissions have their own numbers";
    const json cached = DecodeCached(first[i]["payload"]);
    const int s = i == 0 ? 3 : 7;
    EXPECT_EQ(1, cached.value("dtype", 0));
    EXPECT_EQ(s, cached.value("csequ", -1));
    EXPECT_EQ(HexOf(Payload(s, 300 + s)), cached["payload"]);
  }
  struct Step {
    int64_t after;
    size_t copies;
  };
  const int64_t gap = rig.sender.RetxGap();
  // A request that comes too early is ignored and does not restart the gap. Otherwise the one at
  // gap, a single millisecond after the one at gap - 1, would send nothing. That request gets one
  // copy, and from the next gap on each gets two.
  for (const Step& step : {Step{gap - 1, 0}, Step{gap, 1}, Step{2 * gap, 2}, Step{3 * gap, 2}}) {
    SCOPED_TRACE(step.after);
    rig.owner.sent.clear();
    rig.sender.OnNackAcked({3}, t0 + step.after);
    EXPECT_EQ(step.copies, rig.owner.sent.size());
    for (const json& f : Decode(rig.owner.sent)) EXPECT_EQ(3, DecodeCached(f["payload"]).value("csequ", -1));
  }
}

TEST_F(SenderPeer, ProbesFillTheBudgetInPiecesOfAtMostTheProbeLength) {
  struct Row {
    uint8_t status;
    uint32_t budget;
    std::vector<size_t> sizes;
  };
  const std::vector<Row> rows = {
      {nov::TCCST_STARTUP, 1000, {1000}},           {nov::TCCST_STARTUP, 480, {}},
      {nov::TCCST_PROBE, 3000, {1000, 1000, 1000}}, {nov::TCCST_PROBE, 2561, {854, 854, 853}},
      {nov::TCCST_PROBE_JITTER, 3000, {12}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.budget);
    Rig rig;
    uint32_t bytes = 0, count = 0;
    rig.sender.GenProbe(row.status, row.budget, 10, bytes, count);
    std::vector<size_t> sizes;
    int sequ = 0;
    for (const json& f : Decode(rig.owner.sent)) {
      EXPECT_EQ(3, f.value("type", 0));
      EXPECT_EQ(row.status, f.value("cc", 0));
      EXPECT_EQ(sequ++, f.value("sequ", -1));
      const std::string pad = f.value("payload", "");
      EXPECT_EQ(std::string(pad.size(), '0'), pad) << "padding is zeros";
      // The payload is hex text with two characters to a byte; the header is not counted.
      sizes.push_back(pad.size() / 2);
    }
    EXPECT_EQ(row.sizes, sizes);
    EXPECT_EQ(row.sizes.size(), count);
  }
}

TEST_F(SenderPeer, ArmedSegmentsRideOnTheNextPdus) {
  Rig rig;
  rig.sender.ArmSendRateSeg(4000, 30);
  rig.sender.ArmNotice(0);
  for (int i = 0; i < 4; ++i) rig.Media(Payload(i, 50), i);
  // The first notice was used up by three PDUs, so it has to be armed again. Otherwise the last
  // check would pass for the wrong reason and say nothing about the 800 ms limit.
  rig.sender.ArmNotice(10);
  rig.Media(Payload(9, 50), 810);  // 800 ms after the notice: too late
  const auto pdus = Decode(rig.owner.sent);
  ASSERT_EQ(5u, pdus.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(4000, pdus[i].value("rate", -1));
    EXPECT_EQ(30, pdus[i].value("srtt", -1));
    EXPECT_EQ(1, pdus[i].value("notice", -1));
    EXPECT_EQ(HexOf(Payload(i, 50)), pdus[i]["payload"]);
  }
  EXPECT_FALSE(pdus[3].contains("rate"));
  EXPECT_FALSE(pdus[3].contains("notice"));
  EXPECT_FALSE(pdus[4].contains("notice"));
}

TEST(NovSender2Rules, RetransmissionsAreLimitedByPriorityAndDrops) {
  struct Row {
    uint32_t delay_base;
    std::vector<uint16_t> sent;
  };
  // Units 0..3 of priorities 0, 1, 2 and 9; the video delay base is 200.
  const std::vector<Row> rows = {{100, {0, 1, 2}}, {300, {0, 1}}, {1000, {0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.delay_base);
    Rig rig;
    const int32_t prio[] = {0, 1, 2, 9};
    for (int i = 0; i < 4; ++i) rig.Media(Payload(i, 40), i, prio[i]);
    rig.owner.sent.clear();
    rig.owner.delay_base = row.delay_base;
    rig.sender.OnNackAcked({0, 1, 2, 3}, 10);
    std::vector<uint16_t> sent;
    for (const std::string& h : rig.owner.sent) {
      CCmMessageBlock* mb = sfutest::ChainOf(FromHex(h));
      nov::NackDataPdu header;
      nov::NovCachedDataPdu cached;
      // The order matters: the outer header is taken off the chain first, so that the cached
      // copy's own header is next to be read.
      ASSERT_EQ(CM_OK, header.Decode(*mb));
      ASSERT_EQ(CM_OK, cached.DecodeHeader(*mb));
      sent.push_back(cached._cached_sequ);
      mb->DestroyChained();
    }
    EXPECT_EQ(row.sent, sent);
  }
  Rig rig;
  rig.Media(Payload(0, 40), 0);
  rig.owner.dropped = {0};
  rig.owner.sent.clear();
  rig.sender.OnNackAcked({0}, 5);
  EXPECT_TRUE(rig.owner.sent.empty()) << "a unit the pacer dropped is not retransmitted";
}

TEST(NovSender2Rules, SeriousDelayLetsOnlyPriorityZeroLeave) {
  sfutest::TraceCapture trace;
  Rig rig;
  rig.owner.serious = true;
  rig.Media(Payload(0, 40), 0, 1);
  rig.Media(Payload(1, 40), 1, 0);
  ASSERT_EQ(1u, rig.owner.sent.size());
  EXPECT_TRUE(trace.Contains("[TSEND]:SendPacket[TCC] drop packet.pri=1 type=1 this="));
  // The priority 1 unit came first and was dropped, so the unit that left took number 0. Numbering
  // before the drop would leave a gap in the sequence.
  EXPECT_EQ(1, rig.sender.MedSequ()) << "a dropped packet takes no number";
}

TEST(NovSender2Rules, MediaRatioFallsWithLossToItsFloorInSteps) {
  Rig rig;
  for (int i = 0; i < 40; ++i) rig.sender.SetRTT(250);
  for (int i = 0; i < 200; ++i) rig.sender.SetLossRate(100, i * 100);
  ASSERT_FALSE(rig.owner.ratios.empty());
  float last = 1.0f;
  for (float r : rig.owner.ratios) {
    // Each reported ratio differs from the one before by at least 0.01, counted from 1. The small
    // allowance covers rounding in the float subtraction.
    EXPECT_GE(std::fabs(last - r), 0.01f - 1e-6f);
    EXPECT_GE(r, NovSender2::kMinMediaRatio);
    last = r;
  }
  // The ratio can stop a little short of the floor, because a remaining step below 0.01 is not
  // taken. The tolerance is just above that step.
  EXPECT_NEAR(NovSender2::kMinMediaRatio, rig.sender.MediaRatio(), 0.011);
  // Without FEC and loss the ratio comes back to 1.
  Rig quiet(nov::MEDTRPT_APP_DATA, 0);
  quiet.sender.SetLossRate(0, 0);
  EXPECT_FLOAT_EQ(1.0f, quiet.sender.MediaRatio());
  EXPECT_EQ(0.0f, quiet.sender.FecRatio());
}

}  // namespace
