/*
 * Checks that SFU control messages survive encoding and decoding unchanged, and that oversized or
 * malformed ones are refused. The first test builds six messages, encodes each, looks at its
 * header bytes and decodes it again. The second goes past the list limits when encoding, then
 * feeds hand-written byte rows to the decoder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "beamora/testing/sfu_messages.h"

namespace beamora::testing {
namespace {

SfuMessage Make(SfuMessageType type) {
  SfuMessage m;
  m.type = type;
  m.userId = 11;
  return m;
}

TEST(SfuMessagesTest, EveryTypeRoundTrips) {
  std::vector<SfuMessage> messages;
  auto join = Make(SfuMessageType::kJoin);
  join.join = zrtc::JoinDesc{1, false, 2500000, 1280, 720, 11, 3};
  messages.push_back(join);
  auto answer = Make(SfuMessageType::kJoinAnswer);
  // A negative result shows that the sign survives the round trip.
  answer.result = -5;
  answer.ccid = 9;
  messages.push_back(answer);
  auto sub = Make(SfuMessageType::kSubscribe);
  // Fills the list to exactly its limit, which must still encode.
  for (uint32_t i = 0; i < SfuMessage::kMaxSubscriptions; ++i) {
    sub.subscriptions.push_back(zrtc::SubDesc{1, 0, 20 + i, 640, 360, 30, 0, static_cast<uint16_t>(i), 0});
  }
  sub.removed = {22, 33};
  messages.push_back(sub);
  auto subAnswer = Make(SfuMessageType::kSubscribeAnswer);
  subAnswer.ccid = 4;
  messages.push_back(subAnswer);
  auto self = Make(SfuMessageType::kSelfSubscribe);
  // Bits 0 and 2 with a gap between them, so a mask reduced to a count or a highest bit would not
  // compare equal.
  self.spatialMask = 0b101;
  for (uint32_t i = 0; i < SfuMessage::kMaxWanted; ++i) self.wanted.push_back({100 + i, 2, 1});
  messages.push_back(self);
  messages.push_back(Make(SfuMessageType::kLeave));
  for (const auto& m : messages) {
    auto bytes = EncodeSfuMessage(m);
    ASSERT_TRUE(bytes) << static_cast<int>(m.type);
    EXPECT_EQ((*bytes)[0], static_cast<uint8_t>(m.type));
    // The length is 16 bits, low byte first, and leaves the header out: 10 bytes with an 8-byte
    // header give 2, 0.
    EXPECT_EQ((*bytes)[2] | ((*bytes)[3] << 8), static_cast<int>(bytes->size() - SfuMessage::kHeaderSize));
    auto back = DecodeSfuMessage(bytes->data(), bytes->size());
    ASSERT_TRUE(back) << static_cast<int>(m.type);
    EXPECT_EQ(*back, m);
    // Cut short or grown by a byte, no message reads.
    EXPECT_FALSE(DecodeSfuMessage(bytes->data(), bytes->size() - 1));
    // The length field still states the old size, so the added byte belongs to nothing.
    bytes->push_back(0);
    EXPECT_FALSE(DecodeSfuMessage(bytes->data(), bytes->size()));
  }
}

TEST(SfuMessagesTest, BoundsHoldBothWays) {
  auto sub = Make(SfuMessageType::kSubscribe);
  sub.removed.assign(SfuMessage::kMaxSubscriptions + 1, 7);
  EXPECT_FALSE(EncodeSfuMessage(sub));
  auto self = Make(SfuMessageType::kSelfSubscribe);
  self.wanted.assign(SfuMessage::kMaxWanted + 1, {});
  EXPECT_FALSE(EncodeSfuMessage(self));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each row begins with type, version and two length bytes.
  const Case cases[] = {
      {"short header", {6, 1, 0, 0, 11, 0, 0}},
      {"version 2", {6, 2, 0, 0, 11, 0, 0, 0}},
      {"unknown type", {9, 1, 0, 0, 11, 0, 0, 0}},
      {"length past the end", {6, 1, 4, 0, 11, 0, 0, 0}},
      {"17 subscriptions claimed", {3, 1, 2, 0, 11, 0, 0, 0, 17, 0}},
      {"65 wanted claimed", {5, 1, 2, 0, 11, 0, 0, 0, 1, 65}},
      {"answer too short", {2, 1, 2, 0, 11, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeSfuMessage(c.bytes.data(), c.bytes.size())) << c.name;
}

}  // namespace
}  // namespace beamora::testing
