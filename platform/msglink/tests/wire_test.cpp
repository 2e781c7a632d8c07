/*
 * Checks the frame codec by building frames with AppendFrame and giving their bytes to Decode. One
 * test compares the header with hand-written bytes, decodes it again and then tries every shorter
 * prefix. The other damages one header field at a time and expects the matching status while the
 * body is still absent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wire.h"

namespace msglink::wire {
namespace {

TEST(Wire, RoundTripAndHeaderLayout) {
  std::string bytes;
  // The zero byte inside the body shows that lengths, not terminators, delimit the fields.
  AppendFrame(bytes, FrameType::kResponse, -404, "/a/b", "17", std::string("x\0y", 3));
  ASSERT_EQ(bytes.size(), kHeaderSize + 4 + 2 + 3);
  // Lengths and status are big-endian: 0, 4 is the path length, 0, 2 the id length, and -404 is FF
  // FF FE 6C in two's complement.
  const unsigned char expectHeader[] = {0x55, 0x43, 0x50, 0x31, 4, 0, 0, 4, 0, 2, 0xFF, 0xFF, 0xFE, 0x6C, 0, 0, 0, 3};
  EXPECT_EQ(0, std::memcmp(bytes.data(), expectHeader, sizeof expectHeader));
  Frame frame;
  std::size_t consumed = 0;
  ASSERT_EQ(DecodeStatus::kFrame, Decode(bytes.data(), bytes.size(), 1 << 20, frame, consumed));
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(frame.type, FrameType::kResponse);
  EXPECT_EQ(frame.status, -404);
  EXPECT_EQ(frame.path, "/a/b");
  EXPECT_EQ(frame.requestId, "17");
  EXPECT_EQ(frame.body, std::string("x\0y", 3));
  // Every prefix is incomplete, never an error.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_EQ(DecodeStatus::kNeedMore, Decode(bytes.data(), n, 1 << 20, frame, consumed)) << n;
  }
}

TEST(Wire, BrokenHeadersAreRefusedBeforeTheBody) {
  std::string good;
  AppendFrame(good, FrameType::kNotify, 0, "/p", "", std::string(1000, 'b'));
  struct Case {
    const char* name;
    std::size_t offset;
    char value;
    std::size_t maxFrame;
    DecodeStatus expect;
  };
  const Case cases[] = {
      {"bad first magic byte", 0, 'X', 1 << 20, DecodeStatus::kBadMagic},
      {"bad last magic byte", 3, 0x32, 1 << 20, DecodeStatus::kBadMagic},
      {"type 0", 4, 0, 1 << 20, DecodeStatus::kUnknownType},
      {"type 11", 4, 11, 1 << 20, DecodeStatus::kUnknownType},
      {"flags", 5, 1, 1 << 20, DecodeStatus::kBadFlags},
      {"oversize", 0, 0x55, 500, DecodeStatus::kTooLarge},
  };
  for (const auto& c : cases) {
    // A decoder that waited for the body would answer kNeedMore here.
    std::string bytes = good.substr(0, kHeaderSize);  // body not there yet
    bytes[c.offset] = c.value;
    Frame frame;
    std::size_t consumed = 0;
    EXPECT_EQ(c.expect, Decode(bytes.data(), bytes.size(), c.maxFrame, frame, consumed)) << c.name;
  }
  Frame frame;
  std::size_t consumed = 0;
  // One wrong byte is enough to refuse.
  EXPECT_EQ(DecodeStatus::kBadMagic, Decode("GET / HTTP/1.1", 1, 1 << 20, frame, consumed));
}

}  // namespace
}  // namespace msglink::wire
