// FEC groups: the sender's service over its cached copies and the receiver's
// wrap restoring lost media units, with the peer computing the same parity.
#include <gtest/gtest.h>

#include <map>

#include "beamora/testing/fixture.h"
#include "beamora/testing/sfu_peer.h"
#include "nov_fec_wrapper.h"
#include "rs_fec_fun.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using nov::DataUnit;
using nov::DataUnitList;
using sfutest::Bytes;

// The bytes depend on both position and seed: seed 0 starts 1, 14, 27 and seed 1 starts 8, 21, 34.
// A unit restored in the wrong place or shifted by a byte therefore compares unequal.
Bytes Payload(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed * 7 + 1);
  return b;
}

// A sent media unit as the sender caches it: header + payload.
std::unique_ptr<DataUnit> MediaUnit(uint16_t sequ, const Bytes& payload, uint16_t headerSequ) {
  // The body is destroyed before the unit is returned, so the unit must have its own hold on the
  // data. headerSequ goes into the cached bytes that parity covers, while sequ is the number the
  // list knows the unit by; they differ only in a forged group.
  CCmMessageBlock* body = sfutest::ChainOf(payload);
  auto u = std::make_unique<DataUnit>(nov::CACHE_MEDIA, headerSequ, nullptr, *body, true, 0);
  body->DestroyChained();
  u->_cached_sequ = sequ;
  return u;
}

// Records what the decoder reports. The size of updates tells how often a group was really worked
// on, which is how the tests see that a second DoDecoding did nothing.
struct Owner : nov::INovFecDecoderOwner {
  void OnFecDecoded(uint16_t sequ, CCmMessageBlock& block, int64_t) override {
    restored[sequ] = sfutest::Flatten(block);
  }
  void UpdateDecodeContext(const nov::GroupContext&, int64_t, bool decodable, uint32_t received) override {
    updates.push_back({decodable, received});
  }
  std::map<uint16_t, Bytes> restored;
  std::vector<std::pair<bool, uint32_t>> updates;
};

// What the sender knows of a group. The payloads are kept here because encoding empties the unit
// list, and the decoder's results are compared with them.
struct Group {
  std::vector<Bytes> payloads;
  std::vector<nov::NovGenedPacket> fec;
  uint16_t beg = 0;
};

// Encodes one unit per length, numbered upwards from beg with 16-bit wrap, into f parity packets.
// With forgeHeaders each cached header names the unit's number plus 100, so the parity protects
// numbers that do not match the units.
Group MakeGroup(uint16_t beg, const std::vector<size_t>& lengths, uint16_t f, nov::RsFecContext& rs,
                bool forgeHeaders = false) {
  Group g;
  g.beg = beg;
  DataUnitList units;
  for (size_t j = 0; j < lengths.size(); ++j) {
    g.payloads.push_back(Payload(lengths[j], static_cast<unsigned>(j)));
    const uint16_t s = static_cast<uint16_t>(beg + j);
    units.PushBack(MediaUnit(s, g.payloads.back(), forgeHeaders ? static_cast<uint16_t>(s + 100) : s));
  }
  // The counter is the next free number, so the FEC units are numbered directly after the media:
  // beg 100 with five units makes the first FEC unit 105.
  uint16_t counter = static_cast<uint16_t>(beg + lengths.size());
  nov::NovFecEncoderService service(units, counter);
  nov::FecGenedCate cate;
  // With the common count equal to the total, none of the packets is a probe unit.
  cate._common_num = f;
  cate._total_num = f;
  EXPECT_EQ(0, service.FecEncodePriv(cate, 5, &rs, g.fec));
  return g;
}

// The receiver's cache holding the group's units minus the dropped ones.
void Receive(const Group& g, const std::vector<int>& droppedRaw, const std::vector<int>& droppedFec, DataUnitList& cache) {
  auto dropped = [](const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
  for (size_t j = 0; j < g.payloads.size(); ++j) {
    if (!dropped(droppedRaw, static_cast<int>(j))) {
      // A surviving unit has its true number in its header, even when the group was encoded with
      // forged ones.
      cache.PushBack(MediaUnit(static_cast<uint16_t>(g.beg + j), g.payloads[j], static_cast<uint16_t>(g.beg + j)));
    }
  }
  for (size_t i = 0; i < g.fec.size(); ++i) {
    if (dropped(droppedFec, static_cast<int>(i))) continue;
    const auto& p = g.fec[i];
    auto u = std::make_unique<DataUnit>();
    u->_data_type = nov::CACHE_FEC;
    u->_cached_sequ = p._pdu._sequ;
    u->_fec_hdr = p._pdu._fec_hdr;
    // The cached unit gets its own duplicate of the block, so the group's packets stay usable
    // after the cache is gone.
    u->_duped_block = p._block->DuplicateChained();
    cache.PushBack(std::move(u));
  }
}

// With the 3 header bytes the units are 100, 300 and 200 bytes long, and each parity block is as
// long as the longest, 300. The two FEC units take numbers 13 and 14 and leave the counter at 15.
// One of the two is common, so only index 1 is a probe.
TEST(FecEncoder, GroupOfThreeWithOneProbeUnit) {
  nov::RsFecContext rs;
  DataUnitList units;
  units.PushBack(MediaUnit(10, Payload(97, 0), 10));
  units.PushBack(MediaUnit(11, Payload(297, 1), 11));
  units.PushBack(MediaUnit(12, Payload(197, 2), 12));
  uint16_t counter = 13;
  nov::NovFecEncoderService service(units, counter);
  EXPECT_EQ(160, service._keep_mills);
  nov::FecGenedCate cate;
  cate._common_num = 1;
  cate._total_num = 2;
  std::vector<nov::NovGenedPacket> out;
  ASSERT_EQ(0, service.FecEncodePriv(cate, 77, &rs, out));
  EXPECT_TRUE(units.Empty());
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(15, counter);
  for (int i = 0; i < 2; ++i) {
    const auto& p = out[static_cast<size_t>(i)];
    EXPECT_EQ(300u, p._block->GetChainedLength());
    EXPECT_EQ(13 + i, p._pdu._sequ);
    EXPECT_EQ(nov::DASTPT_FECDATA, p._pdu._pdu_type);
    EXPECT_EQ(10, p._pdu._fec_hdr._beg_sequ);
    EXPECT_EQ(3, p._pdu._fec_hdr._raw_unit_num);
    EXPECT_EQ(i, p._pdu._fec_hdr._fec_index);
    EXPECT_EQ(2, p._pdu._fec_hdr._fec_unit_num);
    EXPECT_EQ(i == 1, p._is_probe_fec);
    EXPECT_EQ(77, p._time);
  }
}

// The size check is strict, so exactly 1600 bytes is already too much. The failure still empties
// the list, but it uses up no sequence numbers.
TEST(FecEncoder, UnitOf1600BytesFailsAndEmptiesTheList) {
  nov::RsFecContext rs;
  DataUnitList units;
  units.PushBack(MediaUnit(1, Payload(10, 0), 1));
  units.PushBack(MediaUnit(2, Payload(1597, 1), 2));  // 3 + 1597 = 1600
  uint16_t counter = 3;
  nov::NovFecEncoderService service(units, counter);
  nov::FecGenedCate cate;
  cate._total_num = 1;
  std::vector<nov::NovGenedPacket> out;
  sfutest::TraceCapture capture;
  EXPECT_EQ(-1, service.FecEncodePriv(cate, 0, &rs, out));
  EXPECT_TRUE(units.Empty());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(3, counter);
  EXPECT_TRUE(capture.Contains("Assert failed: max_data_len < NOVTRPT_MAX_UNITSIZE"));
}

// The two empty requests differ: parity over no units is an error, while units with no parity
// asked for succeed and are simply drained. Neither produces a packet or moves the counter.
TEST(FecEncoder, NoUnitsOrNoFecCount) {
  nov::RsFecContext rs;
  std::vector<nov::NovGenedPacket> out;
  {
    DataUnitList units;
    uint16_t counter = 0;
    nov::NovFecEncoderService service(units, counter);
    nov::FecGenedCate cate;
    cate._total_num = 2;
    sfutest::TraceCapture capture;
    EXPECT_EQ(-1, service.FecEncodePriv(cate, 0, &rs, out));
    EXPECT_TRUE(capture.Contains("[FECWP]:FecEncodePriv get model failed"));
  }
  DataUnitList units;
  units.PushBack(MediaUnit(1, Payload(10, 0), 1));
  uint16_t counter = 2;
  nov::NovFecEncoderService service(units, counter);
  EXPECT_EQ(0, service.FecEncodePriv(nov::FecGenedCate{}, 0, &rs, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(units.Empty());
  EXPECT_EQ(2, counter);
}

// A group is decodable when the units received, media and FEC together, are at least as many as
// its media units. "mixed" keeps 3 media and 2 FEC units, 5 for 5; "f + 1 raw" keeps 2 and 2, 4
// for 5, and fails. "none" is decodable but has nothing to restore.
TEST(FecDecoder, DropPatterns) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    uint16_t f;
    uint16_t beg;
    std::vector<int> droppedRaw;
    std::vector<int> droppedFec;
    bool decodable;
    bool restores;  // the dropped raw units come back
  };
  const std::vector<Case> cases = {
      {"none", {100, 300, 200, 1, 577}, 2, 100, {}, {}, true, false},
      {"one raw", {100, 300, 200, 1, 577}, 2, 100, {3}, {}, true, true},
      {"f raw", {100, 300, 200, 1, 577}, 2, 65534, {0, 4}, {}, true, true},
      {"f + 1 raw", {100, 300, 200, 1, 577}, 2, 100, {0, 1, 2}, {}, false, false},
      {"fec only", {40, 1200}, 2, 7, {0, 1}, {}, true, true},
      {"mixed", {100, 300, 200, 1, 577}, 3, 65535, {1, 2}, {0}, true, true},
      {"raw lost and its fec lost too", {100, 300}, 1, 5, {1}, {0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nov::RsFecContext rs;
    const Group g = MakeGroup(c.beg, c.lengths, c.f, rs);
    DataUnitList cache;
    Receive(g, c.droppedRaw, c.droppedFec, cache);
    Owner owner;
    nov::NovFecDecoderWrap wrap(cache);
    wrap._owner = &owner;
    // The context comes from the sender's packet and not from the cache, because two of the cases
    // drop that very FEC unit.
    const nov::GroupContext ctx = nov::GroupContext::From(g.fec[0]._pdu._fec_hdr);
    wrap.DoDecoding(ctx, 9, &rs);
    ASSERT_EQ(1u, owner.updates.size());
    EXPECT_EQ(c.decodable, owner.updates[0].first);
    // In "mixed" this is 5 + 3 - 2 - 1 = 5.
    EXPECT_EQ(c.lengths.size() + c.f - c.droppedRaw.size() - c.droppedFec.size(), owner.updates[0].second);
    if (c.restores) {
      ASSERT_EQ(c.droppedRaw.size(), owner.restored.size());
      for (int r : c.droppedRaw) {
        // The sum wraps like the sender's numbering: in "f raw" the group starts at 65534, so
        // dropped unit 4 is number 2.
        const uint16_t s = static_cast<uint16_t>(c.beg + r);
        ASSERT_TRUE(owner.restored.count(s)) << s;
        EXPECT_EQ(g.payloads[static_cast<size_t>(r)], owner.restored[s]) << "payload without the cached header";
      }
      wrap.DoDecoding(ctx, 10, &rs);
      EXPECT_EQ(1u, owner.updates.size()) << "a decoded group is not decoded again";
    } else {
      EXPECT_TRUE(owner.restored.empty());
      // A group is marked done only after a restore. With nothing lost or too much lost the marks
      // stay clear, so a unit that arrives later can still lead to a decode.
      bool anyDone = false;
      for (const auto& u : cache) anyDone |= u->_group_done;
      EXPECT_FALSE(anyDone);
    }
  }
}

// Both media units arrive and the only FEC unit is lost. The count of 2 is enough for the group,
// so it is reported as decodable even though the assert notes that there is no parity to work
// with.
TEST(FecDecoder, AllRawAndNoFecLogs) {
  nov::RsFecContext rs;
  const Group g = MakeGroup(1, {10, 20}, 1, rs);
  DataUnitList cache;
  Receive(g, {}, {0}, cache);
  Owner owner;
  nov::NovFecDecoderWrap wrap(cache);
  wrap._owner = &owner;
  sfutest::TraceCapture capture;
  wrap.DoDecoding(nov::GroupContext::From(g.fec[0]._pdu._fec_hdr), 0, &rs);
  EXPECT_TRUE(capture.Contains("Assert failed: !fecs.empty()"));
  ASSERT_EQ(1u, owner.updates.size());
  EXPECT_TRUE(owner.updates[0].first);
}

TEST(FecDecoder, ForgedGroupDeliversNothing) {
  nov::RsFecContext rs;
  // Cached copies that name other sequence numbers than their units'.
  const Group g = MakeGroup(20, {50, 60, 70}, 2, rs, true);
  DataUnitList cache;
  // One media unit and two FEC units remain, 3 for 3, so the decode does run. It is the check of
  // the restored unit's number that stops the delivery.
  Receive(g, {0, 2}, {}, cache);
  Owner owner;
  nov::NovFecDecoderWrap wrap(cache);
  wrap._owner = &owner;
  sfutest::TraceCapture capture;
  const auto ctx = nov::GroupContext::From(g.fec[0]._pdu._fec_hdr);
  wrap.DoDecoding(ctx, 0, &rs);
  EXPECT_TRUE(owner.restored.empty());
  EXPECT_TRUE(capture.Contains("Assert failed: recovered_raw._cached_sequ == rrdx"));
  // The group counts as finished even though it delivered nothing, so the second call returns
  // without another update.
  wrap.DoDecoding(ctx, 0, &rs);
  EXPECT_EQ(1u, owner.updates.size()) << "the forged group is given up";
}

TEST(FecDecoder, ShapesAPeerCannotUse) {
  nov::RsFecContext rs;
  DataUnitList cache;
  auto fec = std::make_unique<DataUnit>();
  fec->_data_type = nov::CACHE_FEC;
  fec->_cached_sequ = 3;
  fec->_fec_hdr._beg_sequ = 1;
  fec->_fec_hdr._raw_unit_num = 2;
  fec->_fec_hdr._fec_unit_num = 0;  // no FEC units, yet one arrived
  CCmMessageBlock* body = sfutest::ChainOf(Payload(10, 1));
  // The block is handed over to the unit, so it is not destroyed here.
  fec->_duped_block = body;
  cache.PushBack(MediaUnit(1, Payload(10, 0), 1));
  cache.PushBack(std::move(fec));
  Owner owner;
  nov::NovFecDecoderWrap wrap(cache);
  wrap._owner = &owner;
  nov::GroupContext ctx = nov::GroupContext::From(cache.Back()->_fec_hdr);
  // The range is widened by hand so that unit 3 lies inside the group while the FEC count stays 0,
  // a contradiction the decoder has to withstand.
  ctx.fecend = 4;  // the unit names a range that covers it
  ctx.feccnt = 0;
  wrap.DoDecoding(ctx, 0, &rs);
  EXPECT_TRUE(owner.restored.empty());
  EXPECT_EQ(0u, rs.ModelCount()) << "no model is built for an empty shape";
}

// Three units from 65535 are 65535, 0 and 1. The numbers just outside, 65534 and 2, must be
// refused; a plain comparison of start and end would get this wrong at the wrap.
TEST(FecGroups, ProtectionByWrap) {
  nov::FecHeaderSeg seg;
  seg._beg_sequ = 65535;
  seg._raw_unit_num = 3;
  for (uint16_t s : {65535, 0, 1}) EXPECT_TRUE(nov::NovFecDecoderWrap::ProtectBy(seg, s)) << s;
  for (uint16_t s : {2, 65534}) EXPECT_FALSE(nov::NovFecDecoderWrap::ProtectBy(seg, s)) << s;
  const auto ctx = nov::GroupContext::From(seg);
  EXPECT_TRUE(nov::NovFecDecoderWrap::ContextProtected(ctx, 1));
  EXPECT_FALSE(nov::NovFecDecoderWrap::ContextProtected(ctx, 2));
}

// Each test gets its own peer. If it did not start, SetUp reports the reason before the test body
// can send it a request.
class PeerFec : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_peer.Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_peer.Why());
  }
  beamora::testing::SfuPeer m_peer;
};

TEST_F(PeerFec, PeerComputesTheSameParityAndLengthWords) {
  // The sets cover mixed lengths, equal lengths of one byte, and a long unit among very short
  // ones, where most of the parity comes from few units. Starting at 65534 makes each set wrap.
  for (const auto& lengths : std::vector<std::vector<size_t>>{{97, 297, 197}, {1, 1, 1, 1}, {1200, 3, 800, 64, 5}}) {
    nov::RsFecContext rs;
    const uint16_t f = 3;
    const Group g = MakeGroup(65534, lengths, f, rs);
    nlohmann::json raws = nlohmann::json::array();
    for (size_t j = 0; j < lengths.size(); ++j) {
      CCmMessageBlock* body = sfutest::ChainOf(g.payloads[j]);
      // The encoder has used up its units, so the cached copies are built again with the same
      // numbers and payloads. The peer must be given header and payload, since parity is computed
      // over both.
      nov::NovCachedDataPdu copy(nov::CACHE_MEDIA, static_cast<uint16_t>(65534 + j), nullptr, *body, true, 0);
      body->DestroyChained();
      raws.push_back(sfutest::ToHex(sfutest::Flatten(*copy._duped_block)));
    }
    const auto answer = m_peer.Request({{"op", "fec_parity"}, {"raws", raws}, {"f", f}});
    ASSERT_FALSE(answer.is_null());
    // An answer without a result code reads as -5, so it fails here instead of passing as success.
    ASSERT_EQ(0, answer.value("rc", -5)) << answer.dump();
    for (size_t i = 0; i < f; ++i) {
      EXPECT_EQ(answer["parity"][i].get<std::string>(), sfutest::ToHex(sfutest::Flatten(*g.fec[i]._block))) << i;
      // The length word is compared as well, because a restored unit's size depends on it and not
      // on the parity bytes alone.
      EXPECT_EQ(answer["lenp"][i].get<int>(), g.fec[i]._pdu._fec_hdr._len_protect) << i;
    }
  }
}

}  // namespace
