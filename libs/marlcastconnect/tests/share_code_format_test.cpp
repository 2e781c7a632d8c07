// The share code in the air: frames joined from the decoder's deliveries,
// codes turned into addresses, keys into play sequences.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/ultrasound/protocol_deal.h"
#include "marl/ultrasound/share_code_format.h"

namespace marl::business::ultrasound {
namespace {

using beamora::testing::LogCapture;
using Symbols = std::vector<int>;

// The nine characters of 192.168.1.20 with key nibble 7.
const Symbols kCode = {0, 6, 0, 8, 5, 0, 4, 4, 17};
const char kCodeText[] = "06085044e";

Symbols Frame(const Symbols& data, int checksum, int length = -1, int version = 0) {
  Symbols frame{kStartSymbol, version, length < 0 ? static_cast<int>(data.size()) : length};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(checksum);
  return frame;
}

// Separators between equal neighbours, as the rooms play them.
Symbols Separated(const Symbols& frame) {
  Symbols out;
  for (int symbol : frame) {
    if (!out.empty() && out.back() == symbol) out.push_back(kSeparatorSymbol);
    out.push_back(symbol);
  }
  return out;
}

Symbols Cat(Symbols a, const Symbols& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProtocolDeal, FramesFromDeliveries) {
  const Symbols good = Frame(kCode, 9);
  const Symbols played = Separated(good);
  ASSERT_EQ(played.size(), good.size() + 1);  // 4, 11, 4
  struct Row {
    const char* name;
    std::vector<Symbols> deliveries;
    std::string result;  // of the last delivery
    Symbols left;
    const char* warning;
  };
  std::vector<Row> rows{
      {"whole frame with separators", {played}, kCodeText, {}, nullptr},
      {"separators anywhere", {{11, 10, 11, 0, 11}, {9, 11, 0, 6, 0, 8, 5, 0, 4, 11, 4, 17, 11, 9, 11}}, kCodeText, {},
       nullptr},
      {"a second start drops the unfinished frame", {{10, 0, 9, 1, 2}, played}, kCodeText, {}, nullptr},
      {"symbols before any start are dropped", {{3, 4, 5}}, "", {}, nullptr},
      {"start alone is kept", {{10}}, "", {10}, nullptr},
      {"version 5 empties at once", {{10, 5}}, "", {}, nullptr},
      {"L+3 symbols wait", {Symbols(good.begin(), good.end() - 1)}, "", Symbols(good.begin(), good.end() - 1),
       nullptr},
      {"L+5 symbols: length error", {Cat(good, {3})}, "", {}, "DealData data length error, length:9"},
      {"L = 0 with checksum 0", {{10, 0, 0, 0}}, "", {}, nullptr},
      {"wrong checksum", {Frame(kCode, 8)}, "", {}, "DealData checksum error, sum:41, checksum:8"},
      {"data symbol 12", {Frame({0, 6, 0, 8, 12, 0, 4, 4, 17}, 4)}, "", {}, "DealData symbol error, position:7"},
      {"length symbol 12", {{10, 0, 12, 1}}, "", {}, "DealData symbol error, position:2"},
      {"checksum symbol 12", {Frame(kCode, 12)}, "", {}, "DealData symbol error, position:12"},
      {"an empty delivery leaves the list", {{10, 0}, {}}, "", {10, 0}, nullptr},
  };
  // The frame cut at every point.
  for (std::size_t cut = 1; cut < played.size(); ++cut) {
    rows.push_back({"cut", {Symbols(played.begin(), played.begin() + cut), Symbols(played.begin() + cut, played.end())},
                    kCodeText, {}, nullptr});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProtocolDeal deal;
    LogCapture log;
    std::string result = "unset";
    for (const auto& delivery : row.deliveries) {
      result = deal.DealData(delivery.data(), static_cast<int>(delivery.size()));
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(deal.Symbols(), row.left);
    EXPECT_EQ(log.Count("[warning]"), row.warning ? 1 : 0);
    if (row.warning) {
      EXPECT_EQ(log.Count(row.warning), 1);
    }
    EXPECT_EQ(log.Count(kCodeText), 0) << "the code is never logged";
  }
  {
    SCOPED_TRACE("after a discarded frame the next one starts afresh");
    ProtocolDeal deal;
    const Symbols bad = Frame(kCode, 8);
    EXPECT_EQ(deal.DealData(bad.data(), static_cast<int>(bad.size())), "");
    EXPECT_EQ(deal.DealData(played.data(), static_cast<int>(played.size())), kCodeText);
    deal.DealData(played.data(), 5);
    deal.Clear();
    EXPECT_TRUE(deal.Symbols().empty());
    EXPECT_EQ(deal.DealData(nullptr, 0), "");
  }
}

TEST(ShareCodeFormat, CodesToAddresses) {
  struct Row {
    std::string code;
    std::string address;
  };
  const std::vector<Row> rows{
      {"06085044e", "192.168.1.20"},
      {"55a555577", "10.0.0.255"},
      {"7777777c4", "0.0.0.22"},         // key nibble 0: the plain octets
      {"5777777c4", "255.255.255.233"},  // key 15: every octet inverted
      {"0608504zz", "192.168.1.136"},    // outside the alphabet counts as 15
      {"06085044", ""},
      {"06085044e0", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    LogCapture log;
    EXPECT_EQ(IPBase16Decode(row.code), row.address);
    EXPECT_EQ(log.Count("IPBase16Decode code size is not 9"), row.address.empty() ? 1 : 0);
  }
  // Round trip: address and key written with the alphabet read back.
  std::mt19937 random(7);
  for (int i = 0; i < 1000; ++i) {
    const int key = static_cast<int>(random() % 16);
    std::string code(1, kCodeAlphabet[key]);
    std::string address;
    for (int j = 0; j < 4; ++j) {
      const int octet = static_cast<int>(random() % 256);
      const int masked = octet ^ (key * 17);
      code += kCodeAlphabet[masked >> 4];
      code += kCodeAlphabet[masked & 15];
      address += (j ? "." : "") + std::to_string(octet);
    }
    ASSERT_EQ(IPBase16Decode(code), address) << code;
  }
}

TEST(ShareCodeFormat, KeysToPlaySequencesAndTheToneTable) {
  struct Row {
    std::string key;
    std::vector<float> tones;
  };
  const std::vector<Row> rows{
      {"1234", {20000, 20100, 19400, 20100, 19100, 19200, 19300, 19400, 20200, 19000}},
      {"12a4", {20000, 20100, 19400, 20100, 19100, 19200, 19400, 20200, 19700}},
      {"", {20000, 20100, 19000, 20100, 20200, 19000}},
      {"1234567890",
       {20000, 20100, 20000, 20100, 19100, 19200, 19300, 19400, 19500, 19600, 19700, 19800, 19900, 19000, 20200,
        19500}},
  };
  for (const auto& row : rows) EXPECT_EQ(EncodeShareKey(row.key), row.tones) << row.key;

  const auto& table = ToneTable();
  for (int symbol = 0; symbol <= 12; ++symbol) {
    EXPECT_EQ(table[symbol].frequencyLow, 19000.0f + 100.0f * static_cast<float>(symbol));
    EXPECT_EQ(table[symbol].frequencyHigh, 0.0f);
  }
  EXPECT_EQ(table[13].frequencyHigh, 19900.0f);
  EXPECT_EQ(table[18].frequencyLow, 19200.0f);
  EXPECT_EQ(ToneTableVector().size(), 19u);
  EXPECT_EQ(std::string(kCodeAlphabet).size(), 16u);
  for (int symbol : {-1, 10, 11, 12, 19}) EXPECT_EQ(SymbolValue(symbol), -1) << symbol;
  EXPECT_EQ(SymbolCharacter(13), 'a');
  EXPECT_EQ(SymbolCharacter(18), 'f');
  EXPECT_EQ(SymbolCharacter(12), '\0');
}

}  // namespace
}  // namespace marl::business::ultrasound
