/*
 * Checks the frame marking element on its own and inside a full RTP packet. The first two tests
 * run the writer and parser on bare bytes, including sizes that must be refused. The last one
 * sends an element through WriteRtpHeader, ParseRtp and FindFrameMarking.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rtp/frame_marking.h"
#include "rtp/rtp_packet.h"

namespace rtp {
namespace {

// Bytes laid out by hand from the element's bit table, against what the
// writer and reader make of them.
TEST(FrameMarkingTest, LongFormBitsMatchTheWireTable) {
  struct Case {
    FrameMarking marking;
    uint8_t bytes[3];
  };
  // The flags fill the top five bits from 0x80 down and the temporal id the low three: S and E
  // with id 7 give 0x80 + 0x40 + 7 = 0xC7.
  const Case cases[] = {
      {{true, false, true, false, true, 0, 2, 9}, {0xA8, 2, 9}},    // S I B, TID 0, LID 2
      {{false, true, false, true, false, 1, 0, 255}, {0x51, 0, 255}},  // E D, TID 1
      {{true, true, false, false, false, 7, 1, 0}, {0xC7, 1, 0}},
  };
  for (const auto& c : cases) {
    uint8_t out[kFrameMarkingSize] = {};
    WriteFrameMarking(c.marking, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.bytes, c.bytes + 3));
    auto back = ParseFrameMarking(c.bytes, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.marking);
  }
  // The temporal id has three bits; more never leaks into B.
  FrameMarking wide;
  // 9 is binary 1001; its upper bit would land on B (0x08), so only 1 may remain.
  wide.temporalId = 9;
  uint8_t out[kFrameMarkingSize];
  WriteFrameMarking(wide, out);
  EXPECT_EQ(out[0], 0x01);
}

TEST(FrameMarkingTest, SizesOtherThanTheTwoFormsAreRefused) {
  const uint8_t shortForm[] = {0xE0};  // S E I
  auto s = ParseFrameMarking(shortForm, 1);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->start && s->end && s->independent && !s->discardable);
  EXPECT_EQ(s->layerId, 0);
  // Differs from the accepted byte only in the lowest bit, which the one-byte form does not allow.
  const uint8_t reserved[] = {0xE1};
  EXPECT_FALSE(ParseFrameMarking(reserved, 1));
  const uint8_t bytes[16] = {};
  for (size_t size : {0, 2, 4, 16}) EXPECT_FALSE(ParseFrameMarking(bytes, size)) << size;
  // 3 is a valid size, so this refusal is due to the null pointer.
  EXPECT_FALSE(ParseFrameMarking(nullptr, 3));
}

TEST(FrameMarkingTest, FoundAmongOtherElementsOfAPacket) {
  FrameMarking m{true, true, true, false, true, 0, 1, 4};
  uint8_t fm[kFrameMarkingSize];
  WriteFrameMarking(m, fm);
  const uint8_t other[] = {1, 2};
  // One-byte elements of 1 + 2 and 1 + 3 bytes make 7, so one zero byte of padding precedes the
  // payload.
  const ExtensionElement elements[] = {{3, other, sizeof other}, {kFrameMarkingExtensionId, fm, sizeof fm}};
  std::vector<uint8_t> packet;
  WriteRtpHeader(RtpHeader{true, 96, 1, 3000, 0x1234}, elements, packet);
  EXPECT_EQ(packet[12], 0xBE);  // one-byte form
  packet.push_back(0x65);
  auto parsed = ParseRtp(packet.data(), packet.size());
  ASSERT_TRUE(parsed);
  auto found = FindFrameMarking(*parsed);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, m);

  std::vector<uint8_t> plain;
  WriteRtpHeader(RtpHeader{false, 96, 2, 3000, 0x1234}, {}, plain);
  plain.push_back(0x41);
  auto bare = ParseRtp(plain.data(), plain.size());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(FindFrameMarking(*bare));
}

}  // namespace
}  // namespace rtp
