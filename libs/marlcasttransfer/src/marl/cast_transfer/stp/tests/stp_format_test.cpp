/*
 * Pins down the RTP header and extension that WriteRtpHeader produces and ParseRtp reads. One test
 * writes and parses back headers in both extension forms, one compares the written bytes with
 * fixed hex, so that a change made alike to writer and parser still shows, and one damages a good
 * packet in single places and expects a refusal.
 */
#include <gtest/gtest.h>

#include <random>

#include "marl/base/algorithm/encoding.h"
#include "marl/cast_transfer/stp/frame_extension.h"

namespace marl::cast_transfer::stp {
namespace {

TEST(RtpPacketTest, ExtensionRoundTripBothForms) {
  // The sizes sit at the borders: a one-byte-form element holds at most 16 bytes, so 17 forces the
  // two-byte form, and 255 is kMaxSpliceData.
  for (size_t splice : {0u, 5u, 16u, 17u, 255u}) {
    FrameExtension ext;
    ext.frameNumber = 0xFFFFFFF0u;
    ext.packetIndex = 0;
    ext.packetCount = 300;
    ext.hasInfo = true;
    ext.width = 1920;
    ext.height = 1080;
    ext.vid = -7;
    ext.encodeType = 3;
    ext.keyFrame = true;
    for (size_t i = 0; i < splice; ++i) ext.spliceData.push_back(static_cast<uint8_t>(i * 3));
    RtpHeader h{true, kPayloadTypeH264, 65535, 0x12345678, 0xCAFEBABE};
    std::vector<uint8_t> packet;
    WriteRtpHeader(h, ext, packet);
    ASSERT_EQ(packet.size(), RtpHeaderLength(ext));
    EXPECT_EQ(packet.size() % 4, 0u);
    // Byte 12 follows the fixed RTP header and starts the extension's profile: 0xBEDE for the
    // one-byte form, 0x1000 for the two-byte form.
    EXPECT_EQ(packet[12], splice > 16 ? 0x10 : 0xBE);
    packet.push_back(0x65);
    auto p = ParseRtp(packet.data(), packet.size());
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->ext);
    EXPECT_TRUE(p->header.marker);
    EXPECT_EQ(p->header.sequence, 65535);
    EXPECT_EQ(p->header.timestamp, 0x12345678u);
    EXPECT_EQ(p->header.ssrc, 0xCAFEBABEu);
    EXPECT_EQ(p->ext->frameNumber, ext.frameNumber);
    EXPECT_EQ(p->ext->packetCount, 300);
    EXPECT_TRUE(p->ext->hasInfo);
    EXPECT_EQ(p->ext->width, 1920);
    EXPECT_EQ(p->ext->height, 1080);
    EXPECT_EQ(p->ext->vid, -7);
    EXPECT_EQ(p->ext->encodeType, 3);
    EXPECT_TRUE(p->ext->keyFrame);
    EXPECT_EQ(p->ext->spliceData, ext.spliceData);
    ASSERT_EQ(p->payloadSize, 1u);
    EXPECT_EQ(p->payload[0], 0x65);
  }
}

// The bytes the stream transport puts on the wire, fixed: frame element only,
// all three elements in the one-byte form, and the two-byte form for splice
// data over 16 bytes.
TEST(RtpPacketTest, HeaderBytesAreFixed) {
  struct Case {
    bool info;
    std::vector<uint8_t> splice;
    bool marker;
    const char* hex;
  };
  std::vector<uint8_t> splice17;
  for (uint8_t i = 0; i < 17; ++i) splice17.push_back(i);
  // In the first row, 90 is version 2 with the extension bit and 60 is payload type 96 without
  // marker. After bede, 0003 counts four-byte words: 17 means id 1 with 7+1 data bytes, and three
  // zero bytes fill up the 12. In the last row id and length take a byte each: 10+12+19 bytes plus
  // 3 of padding make 44, or 0x0b words.
  const Case cases[] = {
      {false, {}, false, "9060123489abcdef11223344bede0003170102030400050006000000"},
      {true, {0xAA, 0xBB}, true, "90e0123489abcdef11223344bede000617010203040005000629050002d0fffffffe000131aabb00"},
      {true, splice17, true,
       "90e0123489abcdef112233441000000b01080102030400050006020a050002d0fffffffe00010311000102030405060708090a0b0c0d"
       "0e0f10000000"},
  };
  for (const auto& c : cases) {
    FrameExtension ext;
    ext.frameNumber = 0x01020304;
    ext.packetIndex = 5;
    ext.packetCount = 6;
    ext.hasInfo = c.info;
    if (c.info) {
      ext.width = 1280;
      ext.height = 720;
      ext.vid = -2;
      ext.keyFrame = true;
    }
    ext.spliceData = c.splice;
    std::vector<uint8_t> packet;
    WriteRtpHeader(RtpHeader{c.marker, kPayloadTypeH264, 0x1234, 0x89ABCDEF, 0x11223344}, ext, packet);
    EXPECT_EQ(base::algorithm::HexEncode(packet.data(), packet.size()), c.hex);
    EXPECT_EQ(RtpHeaderLength(ext), packet.size());
  }
}

TEST(RtpPacketTest, HostilePacketsAreRefused) {
  FrameExtension ext;
  std::vector<uint8_t> good;
  WriteRtpHeader({false, kPayloadTypeGeneric, 1, 2, 3}, ext, good);
  good.push_back(1);
  // The untouched packet must parse; otherwise the refusals below would prove nothing. Each case
  // then starts from a fresh copy.
  ASSERT_TRUE(ParseRtp(good.data(), good.size()));
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"short", {0x80, 96, 0}});
  auto v = good;
  v[0] = 0x40 | (v[0] & 0x3F);
  cases.push_back({"version 1", v});
  v = good;
  // The length counts four-byte words, so this claims 200 bytes.
  v[15] = 50;  // extension length beyond the packet
  cases.push_back({"extension too long", v});
  v = good;
  v[0] |= 0x20;
  v.back() = 200;  // padding longer than the packet
  cases.push_back({"bad padding", v});
  v = good;
  // Fifteen CSRCs would take 60 bytes.
  v[0] |= 0x0F;  // 15 CSRCs that are not there
  cases.push_back({"missing CSRCs", v});
  v = good;
  v[16] = 0x1F;  // element of 16 bytes in an 8-byte block
  cases.push_back({"element past block", v});
  for (auto& [what, bytes] : cases) EXPECT_FALSE(ParseRtp(bytes.data(), bytes.size())) << what;
  // Every truncation is handled.
  for (size_t n = 0; n < good.size(); ++n) (void)ParseRtp(good.data(), n);
}

}  // namespace
}  // namespace marl::cast_transfer::stp
