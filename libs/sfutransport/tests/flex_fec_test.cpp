// Flexible FEC: the mask and parity the encoder writes, and the decoder
// rebuilding the one missing unit of a set (with its length by the XOR of
// all lengths) whichever arrives last, never two, never past its limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nov_flex_fec.h"

namespace {

using nov::FlexFecDataUnit;
using nov::FlexFecGroupContext;
using nov::FlexFecHeaderSeg;

// The cached form of unit `seq`: kind 1, the number, `len` payload bytes.
std::string Cached(uint16_t seq, size_t len) {
  // The three header bytes hold the number high byte first, so Cached(10, 40) is 43 bytes: 1, 0,
  // 10 and then a payload starting with 70. The number also shifts the payload, which keeps the
  // units distinct.
  std::string s = {'\x01', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF)};
  for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>((seq * 7 + i * 13) & 0xFF));
  return s;
}

// Returns a duplicate that outlives the local block. The caller has to destroy it or hand it to an
// owner, as Encode does with its list units.
CCmMessageBlock* BlockOf(const std::string& s) {
  CCmMessageBlock b(static_cast<uint32_t>(s.size()));
  b.Write(s.data(), static_cast<uint32_t>(s.size()));
  return b.DuplicateChained();
}

struct Encoded {
  int rc = 0;
  FlexFecHeaderSeg seg;
  std::string parity;
};

// Runs the encoder over the units in the order given, which matters because the first one sets the
// base number. The result code is kept beside the output so that failing inputs can be checked
// too.
Encoded Encode(const std::vector<std::pair<uint16_t, std::string>>& units) {
  std::list<FlexFecDataUnit> list;
  for (const auto& [seq, data] : units) list.emplace_back(seq, 0, BlockOf(data));
  CCmMessageBlock out(nov::NovFlexFecEncode::kMaxDataLen);
  Encoded e;
  e.rc = nov::NovFlexFecEncode().FlexFecEncode(list, out, e.seg);
  e.parity = out.FlattenChained();
  return e;
}

// Works out the expected parity without the encoder. Shorter parts count as padded with zeros up
// to the longest.
std::string Xor(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.size() > out.size()) out.resize(p.size(), '\0');
    for (size_t i = 0; i < p.size(); ++i) out[i] = static_cast<char>(out[i] ^ p[i]);
  }
  return out;
}

TEST(NovFlexFec, EncoderMasksTheNumbersAndXorsTheUnits) {
  const std::string a = Cached(10, 40), b = Cached(11, 60), c = Cached(45, 5);
  Encoded e = Encode({{10, a}, {11, b}});
  ASSERT_EQ(0, e.rc);
  EXPECT_EQ(10, e.seg._base_sequ);
  // Bit n of the mask stands for base + n, so 10 and 11 set bits 0 and 1.
  EXPECT_EQ((std::vector<uint32_t>{0x3}), e.seg._masks);
  EXPECT_EQ(Xor({a, b}), e.parity);
  // 43 ^ 63 = 20. With this value and the lengths of the other units, a decoder can work out the
  // length of the missing one.
  EXPECT_EQ(a.size() ^ b.size(), e.seg._len_recovery);

  e = Encode({{10, a}, {45, c}});
  ASSERT_EQ(0, e.rc);
  EXPECT_EQ((std::vector<uint32_t>{0x1, 0x1u << 3}), e.seg._masks) << "45 = 10 + 32 + 3";

  e = Encode({{65534, Cached(65534, 9)}, {1, Cached(1, 9)}});
  ASSERT_EQ(0, e.rc);
  // From 65534 to 1 is a distance of 3 modulo 65536, so bits 0 and 3 are set.
  EXPECT_EQ((std::vector<uint32_t>{0x9}), e.seg._masks) << "numbers wrap";

  // The base is the first unit of the list, not the smallest: 9 lies behind 10 and is left out of
  // both mask and parity, while 12 sets bit 2.
  e = Encode({{10, a}, {9, b}, {12, c}});
  ASSERT_EQ(0, e.rc);
  EXPECT_EQ((std::vector<uint32_t>{0x5}), e.seg._masks) << "a unit older than the base adds nothing";
  EXPECT_EQ(Xor({a, c}), e.parity);

  // A distance of 6400 would fall in mask word 200, one past the last allowed index of 199.
  e = Encode({{10, a}, {11, b}, {10 + 32 * 200, c}});
  ASSERT_EQ(0, e.rc);
  EXPECT_EQ(1u, e.seg._masks.size()) << "a unit past 200 mask words is left out";

  // A single unit, one of 1501 bytes and an empty one are each refused; 1500 bytes is the largest
  // that passes.
  EXPECT_EQ(-1, Encode({{10, a}}).rc);
  EXPECT_EQ(-1, Encode({{10, a}, {11, std::string(1501, 'x')}}).rc);
  EXPECT_EQ(-1, Encode({{10, a}, {11, std::string()}}).rc);
  EXPECT_EQ(0, Encode({{10, a}, {11, std::string(1500, 'x')}}).rc);
}

struct Rebuilt : nov::INovFlexFecDecoderOwner {
  void OnFlexFecDecoded(CCmMessageBlock& block, int64_t) override { units.push_back(block.FlattenChained()); }
  std::vector<std::string> units;
};

class FlexDecoder : public ::testing::Test {
 protected:
  FlexDecoder() { dec.SetOwner(&owner); }
  // Puts a media unit in the cache without telling the decoder. The first three bytes are cut off
  // because DataUnit writes that header itself.
  void Hold(uint16_t seq, const std::string& cached, int64_t now = 0) {
    std::unique_ptr<CCmMessageBlock, void (*)(CCmMessageBlock*)> payload(BlockOf(cached.substr(3)),
                                                                         [](CCmMessageBlock* b) { b->DestroyChained(); });
    cache.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, seq, nullptr, *payload, true, now));
  }
  CmResultCode Parity(uint16_t fseq, const Encoded& e, int64_t now = 0) {
    FlexFecGroupContext ctx;
    // Only the header part of the context is assigned, since that is what the encoder produces;
    // its other fields keep their defaults.
    static_cast<FlexFecHeaderSeg&>(ctx) = e.seg;
    std::unique_ptr<CCmMessageBlock, void (*)(CCmMessageBlock*)> p(BlockOf(e.parity),
                                                                   [](CCmMessageBlock* b) { b->DestroyChained(); });
    return dec.OnFlexFecPacket(fseq, ctx, *p, now);
  }
  nov::DataUnitList cache;
  // The decoder reads the same cache that Hold fills, so cache has to be declared, and thus
  // constructed, before it.
  nov::NovFlexFecDecode dec{cache};
  Rebuilt owner;
};

TEST_F(FlexDecoder, OneMissingUnitIsRebuiltWithItsLengthWhicheverArrivesLast) {
  struct Row {
    size_t set;
    size_t missing;
    bool parity_last;
  };
  for (const Row& row : {Row{2, 1, true}, Row{2, 0, false}, Row{3, 1, true}, Row{3, 2, false}, Row{5, 3, true},
                         Row{5, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << "set " << row.set << " missing " << row.missing);
    cache.Clear();
    // A new decoder for each row, because parity number 7 is used every time and would otherwise
    // be refused as already held.
    nov::NovFlexFecDecode d(cache);
    d.SetOwner(&owner);
    owner.units.clear();
    std::vector<std::pair<uint16_t, std::string>> units;
    for (size_t i = 0; i < row.set; ++i) {
      // The numbers go up in steps of 3, so the mask has gaps. The numbers in between belong to no
      // unit and must not count as missing.
      const uint16_t seq = static_cast<uint16_t>(100 + 3 * i);
      // The cached sizes are 23, 40, 57, 74 and 91 bytes, so a wrong length cannot pass unnoticed.
      units.emplace_back(seq, Cached(seq, 20 + 17 * i));  // lengths all differ
    }
    const Encoded e = Encode(units);
    ASSERT_EQ(0, e.rc);
    FlexFecGroupContext ctx;
    static_cast<FlexFecHeaderSeg&>(ctx) = e.seg;
    auto parity = [&] {
      CCmMessageBlock* p = BlockOf(e.parity);
      EXPECT_EQ(0, d.OnFlexFecPacket(7, ctx, *p, 0));
      p->DestroyChained();
    };
    // All but the missing unit and one other arrive; then the other and the
    // parity in the row's order.
    const size_t other = row.missing == 0 ? 1 : 0;
    for (size_t i = 0; i < row.set; ++i) {
      if (i != row.missing && i != other) Hold(units[i].first, units[i].second);
    }
    // Caching a unit starts nothing by itself; the decoder looks for a set it can complete when it
    // is told the number, so Hold has to come first.
    auto last_media = [&] {
      Hold(units[other].first, units[other].second);
      d.FlexFecDecodeByMedia(units[other].first, 0);
    };
    if (row.parity_last) {
      last_media();
      EXPECT_TRUE(owner.units.empty());
      parity();
    } else {
      parity();
      EXPECT_TRUE(owner.units.empty()) << "two missing: nothing";
      last_media();
    }
    ASSERT_EQ(1u, owner.units.size());
    // The rebuilt block is the whole cached form, header included, not just the payload.
    EXPECT_EQ(units[row.missing].second, owner.units[0]);
  }
}

TEST_F(FlexDecoder, TwoMissingLimitsAndExpiry) {
  const Encoded e = Encode({{10, Cached(10, 30)}, {11, Cached(11, 40)}, {12, Cached(12, 50)}});
  // Only 10 is held, so 11 and 12 are both missing and more parity over the same set cannot help.
  Hold(10, Cached(10, 30));
  EXPECT_EQ(0, Parity(1, e));
  EXPECT_EQ(CM_ERROR_FAILURE, Parity(1, e)) << "a parity number held already";
  EXPECT_EQ(0, Parity(2, e)) << "more parity for the same set";
  EXPECT_TRUE(owner.units.empty()) << "two missing units are never rebuilt";

  // Both refused packets are one past a limit, 1501 bytes and 201 mask words, and neither is
  // stored, so the count stays at 2.
  Encoded big = e;
  big.parity.assign(1501, 'p');
  EXPECT_EQ(CM_ERROR_FAILURE, Parity(3, big));
  Encoded wide = e;
  wide.seg._masks.assign(201, 1);
  EXPECT_EQ(CM_ERROR_FAILURE, Parity(4, wide));
  EXPECT_EQ(2u, dec.StoredCount());

  EXPECT_EQ(0, Parity(5, e, 800));
  EXPECT_EQ(3u, dec.StoredCount()) << "800 ms old parity is kept";
  // At 801 the parities stored at time 0 are 801 ms old and go, which leaves numbers 5 and 6.
  EXPECT_EQ(0, Parity(6, e, 801));
  EXPECT_EQ(2u, dec.StoredCount()) << "older parity is dropped";
  // With 11 held only 12 is missing, and the parities from 800 and 801 are still young enough at
  // 900. Either could rebuild it, so the test asks for at least one result and not for exactly
  // one.
  Hold(11, Cached(11, 40));
  dec.FlexFecDecodeByMedia(11, 900);
  ASSERT_FALSE(owner.units.empty());
  EXPECT_EQ(Cached(12, 50), owner.units[0]);
}

}  // namespace
