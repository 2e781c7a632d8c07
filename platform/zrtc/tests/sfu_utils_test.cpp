/*
 * Tests SfuUtils, which turns codec parameters into fixed-size binary join and subscribe records,
 * and subscribe settings into a text form. The binary layout is checked from outside by Python's
 * struct module as well as by the decoders, so an encoder and decoder sharing one mistake would
 * not pass. The remaining tests walk the limits: values too large for their field, wrong lengths,
 * unknown bits, nonzero padding and text that strays from the exact key order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "zrtc/sfu.h"

namespace zrtc {
namespace {

// Parameters travel as text, so the encoders do the number parsing and range checks that the tests
// aim at.
Codec WithParams(std::map<std::string, std::string> params) {
  Codec c;
  c.payloadType = -1;
  c.params = std::move(params);
  return c;
}

// Python's struct module reads both records as their little-endian layouts
// say, padding included.
TEST(SfuUtilsTest, RecordsReadAsTheirLayoutBySomeoneElse) {
  uint8_t join[SfuUtils::kJoinDescSize];
  // The length works both ways: it goes in as the room in the buffer and comes back as the bytes
  // written.
  int32_t joinLength = sizeof join;
  ASSERT_EQ(SfuUtils::EncodeJoinDesc(WithParams({{kMaxBps, "2500000"}, {kMaxWidth, "1280"}, {kMaxHeight, "720"},
                                                 {kEnableRecvResidual, "1"}, {kUserId, "11"}, {kDirection, "3"}}),
                                     join, &joinLength),
            0);
  ASSERT_EQ(joinLength, 32);
  uint8_t sub[SfuUtils::kSubDescSize];
  int32_t subLength = sizeof sub;
  ASSERT_EQ(SfuUtils::EncodeSubDesc(WithParams({{kUserId, "22"}, {kMaxWidth, "640"}, {kMaxHeight, "360"},
                                                {kMaxFps, "15"}, {kSpatialLimit, "2"}, {kCcid, "7"},
                                                {kMaxBps, "800000"}}),
                                    sub, &subLength),
            0);
  ASSERT_EQ(subLength, 64);
  std::string input(reinterpret_cast<const char*>(join), 32);
  input.append(reinterpret_cast<const char*>(sub), 64);
  // The '<' turns off struct's own alignment, so the formats must add up by themselves:
  // 2+2+4+2+2+4+1+15 = 32 for join and 2+2+4+2+2+1+1+2+4+44 = 64 for subscribe. The padding is
  // compared with zero bytes and printed as True.
  const auto result = beamora::testing::RunCommand(
      {"/usr/bin/python3", "-c",
       "import struct,sys\n"
       "b=sys.stdin.buffer.read()\n"
       "j=struct.unpack('<HHIHHIB15s',b[:32])\n"
       "s=struct.unpack('<HHIHHBBHI44s',b[32:96])\n"
       "print(*j[:7],j[7]==bytes(15));print(*s[:9],s[9]==bytes(44))"},
      input);
  // Exit code -1 without a timeout is taken as Python not starting, which is a matter of the
  // machine; another nonzero code fails the test below.
  if (result.exitCode == -1 && !result.timedOut) BEAMORA_FIXTURE_UNAVAILABLE("python3 cannot start");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "1 1 2500000 1280 720 11 3 True\n1 0 22 640 360 15 2 7 800000 True\n");

  EXPECT_EQ(SfuUtils::DecodeJoinDesc(join, 32), (JoinDesc{1, true, 2500000, 1280, 720, 11, 3}));
  EXPECT_EQ(SfuUtils::DecodeSubDesc(sub, 64), (SubDesc{1, 0, 22, 640, 360, 15, 2, 7, 800000}));
}

TEST(SfuUtilsTest, EncodersRefuseWhatTheirFieldsCannotHold) {
  uint8_t buffer[64];
  struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    bool join;
    int32_t room;
    int32_t result;
  };
  // The refused values sit just past their field: 65536 in 16 bits, 256 in a byte, a buffer one
  // byte short. The accepted 255 shows the byte's upper edge.
  const Case cases[] = {
      {"no parameters: zeros", {}, true, 32, 0},
      {"short buffer", {}, true, 31, -1},
      {"width past 16 bits", {{kMaxWidth, "65536"}}, true, 32, -1},
      {"negative bitrate", {{kMaxBps, "-1"}}, true, 32, -1},
      {"not a number", {{kMaxHeight, "7x"}}, true, 32, -1},
      {"direction 4", {{kDirection, "4"}}, true, 32, -1},
      {"residual 2", {{kEnableRecvResidual, "2"}}, true, 32, -1},
      {"subscribe short buffer", {}, false, 63, -1},
      {"fps past a byte", {{kMaxFps, "256"}}, false, 64, -1},
      {"subscribe ok", {{kMaxFps, "255"}, {kStreamID, "0"}}, false, 64, 0},
  };
  for (const auto& c : cases) {
    int32_t length = c.room;
    const Codec codec = WithParams(c.params);
    int32_t r = c.join ? SfuUtils::EncodeJoinDesc(codec, buffer, &length) : SfuUtils::EncodeSubDesc(codec, buffer, &length);
    EXPECT_EQ(r, c.result) << c.name;
    // A refusal must leave the caller's length as it was.
    if (r != 0) {
      EXPECT_EQ(length, c.room) << c.name;
    }
  }
  // The room is ample for either record, so the null pointer is the reason for refusal.
  int32_t length = 64;
  EXPECT_EQ(SfuUtils::EncodeJoinDesc(Codec{}, nullptr, &length), -1);
  EXPECT_EQ(SfuUtils::EncodeSubDesc(Codec{}, buffer, nullptr), -1);
}

TEST(SfuUtilsTest, DecodersRefuseTruncatedOversizedAndForeignRecords) {
  // Version 1 as a little-endian 16-bit value with zeros after it is the smallest record the
  // decoders accept.
  uint8_t join[32] = {1, 0};
  uint8_t sub[64] = {1, 0};
  ASSERT_TRUE(SfuUtils::DecodeJoinDesc(join, 32));
  ASSERT_TRUE(SfuUtils::DecodeSubDesc(sub, 64));
  // One byte longer than the larger record, so the oversized lengths 33 and 65 still describe
  // memory that exists.
  std::vector<uint8_t> big(65, 0);
  big[0] = 1;
  EXPECT_FALSE(SfuUtils::DecodeJoinDesc(join, 31));
  EXPECT_FALSE(SfuUtils::DecodeJoinDesc(big.data(), 33));
  EXPECT_FALSE(SfuUtils::DecodeSubDesc(sub, 63));
  EXPECT_FALSE(SfuUtils::DecodeSubDesc(big.data(), 65));
  EXPECT_FALSE(SfuUtils::DecodeJoinDesc(nullptr, 32));
  struct Poke {
    const char* name;
    bool join;
    size_t at;
    uint8_t value;
  };
  // Offsets follow the layouts: 0 is the version, 2 the join flags, 16 the direction, 31 the last
  // join padding byte, and 20 the first subscribe padding byte.
  const Poke pokes[] = {
      {"join version 2", true, 0, 2},   {"join unknown flag", true, 2, 2}, {"join direction 9", true, 16, 9},
      {"join padding", true, 31, 1},    {"sub version 0", false, 0, 0},    {"sub padding", false, 20, 1},
  };
  // Both records are rebuilt for every row, so a refusal comes from that row's single changed
  // byte.
  for (const auto& p : pokes) {
    uint8_t j[32] = {1, 0};
    uint8_t s[64] = {1, 0};
    if (p.join) {
      j[p.at] = p.value;
      EXPECT_FALSE(SfuUtils::DecodeJoinDesc(j, 32)) << p.name;
    } else {
      s[p.at] = p.value;
      EXPECT_FALSE(SfuUtils::DecodeSubDesc(s, 64)) << p.name;
    }
  }
}

TEST(SfuUtilsTest, TextFormKeepsItsKeysInOrder) {
  std::string text;
  ASSERT_EQ(SfuUtils::EncodeSubDesc(SubscribeConfig{11, 1280, 720, 30, 4}, 0, true, text), 0);
  EXPECT_EQ(text, "uid=11;w=1280;h=720;fps=30;ccid=4");
  // The explicit string_view picks the text overload rather than the one that takes bytes and a
  // length.
  EXPECT_EQ(SfuUtils::DecodeSubDesc(std::string_view(text)), (SubscribeConfig{11, 1280, 720, 30, 4}));
  EXPECT_EQ(SfuUtils::EncodeSubDesc(SubscribeConfig{-1, 1, 1, 1, 1}, 0, false, text), -1);
  // In order: empty text, a missing key, swapped keys, a trailing separator, an empty value, a
  // negative number, ten digits (refused although 1234567890 fits in 32 signed bits) and a stray
  // space.
  const char* refused[] = {
      "",
      "uid=11;w=1280;h=720;fps=30",
      "w=1280;uid=11;h=720;fps=30;ccid=4",
      "uid=11;w=1280;h=720;fps=30;ccid=4;",
      "uid=11;w=1280;h=720;fps=30;ccid=",
      "uid=-1;w=1280;h=720;fps=30;ccid=4",
      "uid=1234567890;w=1;h=1;fps=1;ccid=1",
      "uid=11 ;w=1280;h=720;fps=30;ccid=4",
  };
  for (const char* t : refused) EXPECT_FALSE(SfuUtils::DecodeSubDesc(std::string_view(t))) << t;
}

}  // namespace
}  // namespace zrtc
