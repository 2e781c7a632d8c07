// The BYOD channel messages of RPC links: the two the computer writes, byte
// for byte as the room reads them, and the stream of the room's messages cut
// back into messages however the reads split or merge them.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marl/byod/session/rpc_channel.h"

namespace marl::byod::test {
namespace {

using namespace rpc_channel;
using Bytes = std::vector<std::uint8_t>;

// Turns the signed bytes of the writers into unsigned ones, modulo 256: -48 becomes 0xD0. Without
// this, values above 0x7F would not match the literals.
Bytes Unsigned(const std::vector<int8_t>& in) { return Bytes(in.begin(), in.end()); }

// A room's message, its bytes laid out by hand.
Bytes RoomMessage(std::uint16_t length, std::uint32_t event, std::uint16_t wparam, std::uint16_t lparam,
                  const std::string& rest = {}) {
  // The magic is at 0 to 3, the length at 6, the event at 12, wparam at 16, lparam at 18 and the
  // text from 20. Numbers go low byte first. The length is written as given and covers the whole
  // message, these 20 bytes included.
  Bytes out{0x37, 0x09, 0x12, 0x5A, 0x00, 0x00, static_cast<std::uint8_t>(length & 0xff),
            static_cast<std::uint8_t>(length >> 8), 0, 0, 0, 0};
  // Lowest byte first: event 1025, which is 0x0401, gives 01 04 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(event >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(wparam & 0xff));
  out.push_back(static_cast<std::uint8_t>(wparam >> 8));
  out.push_back(static_cast<std::uint8_t>(lparam & 0xff));
  out.push_back(static_cast<std::uint8_t>(lparam >> 8));
  out.insert(out.end(), rest.begin(), rest.end());
  // Pads with zeros or cuts to the length. A 15-character text in a 148-byte message is followed
  // by 113 zeros, while 1100 characters in a 1044-byte one are cut to 1024 with no zero after
  // them.
  out.resize(length, 0);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ByodRpcChannel, ComputerMessagesAreTheRoomsBytes) {
  // 260 is 0x0104 and so appears as 04 01; the 73 follows at offset 16.
  EXPECT_EQ(Unsigned(DeviceEvent(260, 73)), (Bytes{0x37, 0x09, 0x12, 0x5A, 0, 0, 20, 0, 0, 0, 0, 0, 0x04, 0x01, 0, 0,
                                                   73, 0, 0, 0}));
  EXPECT_EQ(Unsigned(DeviceEvent(1, 1)), RoomMessage(20, 1, 1, 0));
  // The size is written as two 4-byte numbers from offset 24: 1280 is 0x0500, giving 00 05, and
  // 720 is 0x02D0, giving D0 02.
  EXPECT_EQ(Unsigned(VideoControl(true, 1280, 720)),
            (Bytes{0x37, 0x09, 0x12, 0x5A, 0, 0, 40, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 1, 0, 0, 0,
                   2, 0, 0, 0, 0x00, 0x05, 0, 0, 0xD0, 0x02, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0}));
  // A camera that reports no size is announced as 1920 x 1080.
  const Bytes stop = Unsigned(VideoControl(false, 0, 0));
  // Must be an ASSERT, because the lines below index into the message and cut a range from it.
  ASSERT_EQ(stop.size(), 40u);
  EXPECT_EQ(stop[16], 0);
  // 1920 is 0x0780 and 1080 is 0x0438, low byte first.
  EXPECT_EQ((Bytes(stop.begin() + 24, stop.begin() + 32)), (Bytes{0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0}));
}

TEST(ByodRpcChannel, ParseReadsTheFieldsAndTheKeyTextUpToItsZero) {
  const Bytes key = RoomMessage(148, 1025, 1, 61000, "inline:c2VjcmV0");
  const auto message = Parse(key.data(), key.size());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->length, 148);
  EXPECT_EQ(message->event, 1025u);
  EXPECT_EQ(message->wparam, 1);
  EXPECT_EQ(message->lparam, 61000);
  // The text ends at the first padding zero, not at the end of the 148 bytes.
  EXPECT_EQ(message->keyText, "inline:c2VjcmV0");
  // No zero ends this text, so the message length has to: 1044 less the 20 fixed bytes leaves
  // 1024.
  const Bytes km3 = RoomMessage(1044, 7, 2, 3, std::string(1100, 'k'));
  EXPECT_EQ(Parse(km3.data(), km3.size())->keyText.size(), 1024u);  // the rest of the message only
  // One byte short of the fixed part gives no message, and neither does an empty buffer with a
  // null pointer.
  EXPECT_FALSE(Parse(key.data(), 19).has_value());
  EXPECT_FALSE(Parse(nullptr, 0).has_value());
}

// A byte stream, how it is cut into reads, and the message lengths that must come out. `buffered`
// is what must still be held at the end, and `skipped` tells whether bytes had to be thrown away.
struct Split {
  const char* name;
  Bytes stream;
  std::vector<std::size_t> cuts;  // chunk sizes; the rest in one last chunk
  std::vector<std::uint16_t> lengths;
  std::size_t buffered = 0;
  bool skipped = false;
};

TEST(ByodRpcChannel, StreamsAreCutIntoMessagesWhateverTheReads) {
  const Bytes key1 = RoomMessage(20, 0, 1, 3);
  const Bytes key2 = RoomMessage(20, 0, 2, 10);
  const Bytes swtch = RoomMessage(148, 1024, 1, 0, "1 AES_CM_128_HMAC_SHA1_80 inline:abc");
  const Bytes km3 = RoomMessage(1044, 0, 0, 0);
  Bytes bigLength = RoomMessage(20, 0, 0, 0);
  // 0x1388 is 5000, stored low byte first.
  bigLength[6] = 0x88;  // claims 5000
  bigLength[7] = 0x13;
  Bytes tinyLength = RoomMessage(20, 0, 0, 0);
  // 12 is less than the 20 bytes that each message needs.
  tinyLength[6] = 12;
  Bytes claims148 = RoomMessage(20, 1024, 1, 0);
  claims148[6] = 148;
  // The byte-by-byte row has 167 cuts of one byte, and the final push brings the last of its 20 +
  // 148 bytes. In the garbage rows, part of the magic comes just before the real one, so a failed
  // match must not swallow the start of the next message.
  const std::vector<Split> rows{
      {"a switch event in three writes", swtch, {50, 50}, {148}},
      {"two key events in one read", Join({key1, key2}), {}, {20, 20}},
      {"byte by byte", Join({key1, swtch}), std::vector<std::size_t>(167, 1), {20, 148}},
      {"a 20-byte chunk claiming 148 waits", claims148, {}, {}, 20},
      {"garbage before a magic", Join({Bytes{1, 2, 0x37, 0x09, 9, 0x37}, key1}), {}, {20}, 0, true},
      {"garbage split across reads", Join({Bytes{0x37, 0x09, 0x12}, Bytes{7}, key2}), {2, 2}, {20}, 0, true},
      {"a 5000-byte length is skipped", Join({bigLength, key2}), {}, {20}, 0, true},
      {"a length below the fixed part", Join({tinyLength, key1}), {3}, {20}, 0, true},
      {"a km3 event and a key event merged", Join({km3, key1}), {1000}, {1044, 20}},
      {"a partial magic at the end is kept", Join({key1, Bytes{0x37, 0x09}}), {}, {20}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reassembler reassembler;
    std::vector<Message> got;
    std::size_t at = 0;
    auto push = [&](std::size_t size) {
      // Only the lengths of these copies are read later. Their key text refers to the
      // reassembler's own bytes, which further pushes may change.
      reassembler.Push(row.stream.data() + at, size, [&](const Message& m) { got.push_back(m); });
      at += size;
    };
    for (std::size_t cut : row.cuts) push(cut);
    push(row.stream.size() - at);
    std::vector<std::uint16_t> lengths;
    for (const auto& m : got) lengths.push_back(m.length);
    EXPECT_EQ(lengths, row.lengths);
    EXPECT_EQ(reassembler.Buffered(), row.buffered);
    // Only whether anything was skipped is compared, not how often.
    EXPECT_EQ(reassembler.Skips() > 0, row.skipped);
  }
}

// A message with its key text copied out of the reassembler's bytes.
struct Kept {
  // For the numbers only; the key text inside it must not be read once the sink has returned.
  Message fields;
  std::string keyText;
};

TEST(ByodRpcChannel, MessagesKeepTheirFieldsAcrossReads) {
  const Bytes swtch = RoomMessage(148, 1025, 1, 61001, "1 AES_CM_128_HMAC_SHA1_80 inline:abc");
  const Bytes key = RoomMessage(20, 0, 3, 1);
  const Bytes stream = Join({swtch, key});
  Reassembler reassembler;
  std::vector<Kept> got;
  auto sink = [&](const Message& m) { got.push_back(Kept{m, std::string(m.keyText)}); };
  // The cuts fall at 30 and 155. The first lies inside the 148-byte message, the second 7 bytes
  // into the next one, which leaves 13 for the last push.
  reassembler.Push(stream.data(), 30, sink);
  reassembler.Push(stream.data() + 30, 125, sink);  // the switch event and 7 bytes of the key event
  // The first message is delivered once its last byte is in, without waiting for the rest of the
  // second.
  ASSERT_EQ(got.size(), 1u);
  reassembler.Push(stream.data() + 155, stream.size() - 155, sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields.event, 1025u);
  EXPECT_EQ(got[0].fields.lparam, 61001);
  EXPECT_EQ(got[0].keyText, "1 AES_CM_128_HMAC_SHA1_80 inline:abc");
  EXPECT_EQ(got[1].fields.wparam, 3);
  EXPECT_EQ(got[1].fields.lparam, 1);
  EXPECT_EQ(got[1].keyText, "");  // the next message's bytes are never its key text
}

TEST(ByodRpcChannel, AnEndlessClaimNeverHoldsMoreThanOneMessage) {
  Reassembler reassembler;
  Bytes head = RoomMessage(20, 0, 0, 0);
  // 0x1000 is 4096, a length that is accepted, unlike the 5000 above.
  head[6] = 0x00;  // claims 4096
  head[7] = 0x10;
  int messages = 0;
  reassembler.Push(head.data(), head.size(), [&](const Message&) { ++messages; });
  // The claimed message takes the 20 head bytes and 4076 of these. The other 5924 hold no magic,
  // so they are skipped and do not pile up.
  const Bytes filler(10000, 0x11);
  reassembler.Push(filler.data(), filler.size(), [&](const Message&) { ++messages; });
  EXPECT_EQ(messages, 1);  // the 4096 bytes it claimed
  EXPECT_LE(reassembler.Buffered(), kMaxMessageSize);
  EXPECT_GT(reassembler.Skips(), 0u);
}

}  // namespace
}  // namespace marl::byod::test
