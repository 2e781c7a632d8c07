/*
 * Tests the codec from both sides. SampleResponse provides a message with every record type the
 * codec interprets, plus one it keeps raw, which is used for the round trip and as the seed for
 * damaged input. Further tests give Encode messages it must refuse and give Decode hand-built
 * bytes, put together with Header and Cat, that each break one rule. Byte offsets in those inputs
 * count from the start of the message, so the first byte after the header is 12.
 */
#include "marl/cast_transfer/mdns/dns_message.h"

#include <gtest/gtest.h>

#include <random>

namespace marl::cast_transfer::mdns {
namespace {

Message SampleResponse() {
  Message m;
  m.id = 0x1234;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.questions.push_back({"_svc._udp.local", kTypePtr, kClassIn | kClassTopBit});
  ResourceRecord ptr;
  ptr.name = "_svc._udp.local";
  ptr.type = kTypePtr;
  // The C++ literal "\\." is the text "\.", so the first label is "Room.One" with a dot inside it.
  ptr.ptr = "Room\\.One._svc._udp.local";
  m.answers.push_back(ptr);
  ResourceRecord srv;
  srv.name = "Room\\.One._svc._udp.local";
  srv.type = kTypeSrv;
  srv.cls = kClassIn | kClassTopBit;
  srv.srv = {1, 2, 5353, "room.local"};
  m.answers.push_back(srv);
  ResourceRecord txt;
  txt.name = "Room\\.One._svc._udp.local";
  txt.type = kTypeTxt;
  txt.ttl = 4500;
  // An empty string and one of 255 bytes are the two ends of what a TXT string can hold.
  txt.txt = {"devname=Room", "", std::string(255, 'x')};
  m.answers.push_back(txt);
  ResourceRecord a;
  a.name = "room.local";
  a.type = kTypeA;
  a.a = {192, 168, 1, 20};
  m.additionals.push_back(a);
  ResourceRecord other;
  other.name = "room.local";
  // The codec does not interpret this type, so its data has to travel through `raw` unchanged.
  other.type = kTypeAaaa;
  other.raw = std::vector<uint8_t>(16, 0xAB);
  m.authorities.push_back(other);
  return m;
}

// Compares every member, so those that do not belong to the record's type must still hold their
// defaults after decoding. Owner names are compared without case, because a compressed name comes
// back in the spelling of the copy it points at.
void ExpectSameRecord(const ResourceRecord& x, const ResourceRecord& y) {
  EXPECT_TRUE(NamesEqual(x.name, y.name)) << x.name << " vs " << y.name;
  EXPECT_EQ(x.type, y.type);
  EXPECT_EQ(x.cls, y.cls);
  EXPECT_EQ(x.ttl, y.ttl);
  EXPECT_EQ(x.ptr, y.ptr);
  EXPECT_EQ(x.srv.priority, y.srv.priority);
  EXPECT_EQ(x.srv.weight, y.srv.weight);
  EXPECT_EQ(x.srv.port, y.srv.port);
  EXPECT_EQ(x.srv.target, y.srv.target);
  EXPECT_EQ(x.txt, y.txt);
  EXPECT_EQ(x.a, y.a);
  EXPECT_EQ(x.raw, y.raw);
}

TEST(DnsMessageTest, RoundTripWithCompression) {
  Message m = SampleResponse();
  auto bytes = Encode(m);
  ASSERT_TRUE(bytes);
  // "_svc._udp.local" is written once; later names point at it.
  std::string wire(bytes->begin(), bytes->end());
  size_t first = wire.find("\x04_svc\x04_udp\x05local");
  ASSERT_NE(first, std::string::npos);
  // A second full copy would mean that a later name was not compressed.
  EXPECT_EQ(wire.find("\x04_svc\x04_udp\x05local", first + 1), std::string::npos);

  std::string error;
  auto back = Decode(bytes->data(), bytes->size(), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->id, m.id);
  EXPECT_EQ(back->flags, m.flags);
  EXPECT_TRUE(back->IsResponse());
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].name, m.questions[0].name);
  EXPECT_EQ(back->questions[0].cls, m.questions[0].cls);
  ASSERT_EQ(back->answers.size(), m.answers.size());
  for (size_t i = 0; i < m.answers.size(); ++i) ExpectSameRecord(back->answers[i], m.answers[i]);
  ASSERT_EQ(back->authorities.size(), 1u);
  ExpectSameRecord(back->authorities[0], m.authorities[0]);
  ASSERT_EQ(back->additionals.size(), 1u);
  ExpectSameRecord(back->additionals[0], m.additionals[0]);
  // Re-encoding the decoded message gives the same bytes.
  EXPECT_EQ(Encode(*back), bytes);
}

TEST(DnsMessageTest, CompressionMatchesCaseInsensitively) {
  Message m;
  m.questions.push_back({"A.Local", kTypeA, kClassIn});
  m.questions.push_back({"b.LOCAL", kTypeA, kClassIn});
  auto bytes = Encode(m);
  ASSERT_TRUE(bytes);
  // The header takes 12 bytes. The first question takes 13: "A" and "Local" with their length
  // bytes, the closing zero, and type and class. The second takes 8: "b" with its length, a
  // two-byte pointer to "Local", and type and class. The total is 33.
  EXPECT_EQ(bytes->size(), 12u + (1 + 1 + 1 + 5 + 1 + 4) + (1 + 1 + 2 + 4));
}

TEST(DnsMessageTest, DifferentNamesStayDifferentUnderCompression) {
  // "a.b.local" has three labels and "a\.b.local" has two, so they must not share a pointer for
  // the whole name. The last two differ only in the ASCII case of "Z"; their non-ASCII bytes are
  // left unfolded.
  const std::vector<std::string> names = {"a.b.local",      "a\\.b.local", "ab.local", "b.local",
                                          "Zimmer \xC3\x9C.local", "zimmer \xC3\x9C.local"};
  Message m;
  for (const std::string& name : names) m.questions.push_back({name, kTypeA, kClassIn});
  auto bytes = Encode(m);
  ASSERT_TRUE(bytes);
  auto back = Decode(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->questions.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(NamesEqual(back->questions[i].name, names[i])) << names[i];
}

TEST(DnsMessageTest, UnencodableMessagesAreRefused) {
  struct Case {
    const char* what;
    Message message;
  };
  std::vector<Case> cases;
  auto withName = [](std::string name) {
    Message m;
    m.questions.push_back({std::move(name), kTypePtr, kClassIn});
    return m;
  };
  cases.push_back({"label of 64", withName(std::string(64, 'a') + ".local")});
  std::string longName;
  // Each label of 60 is allowed by itself; together with "local" the name needs 5 * 61 + 6 + 1 =
  // 312 bytes.
  for (int i = 0; i < 5; ++i) longName += std::string(60, 'b') + ".";
  cases.push_back({"name over 255", withName(longName + "local")});
  cases.push_back({"empty label", withName("a..local")});
  // The explicit length of 9 is needed because a plain literal would end at the NUL.
  cases.push_back({"NUL in a label", withName(std::string("a\0b.local", 9))});
  cases.push_back({"control byte", withName("a\x01.local")});
  cases.push_back({"DEL", withName("x\x7f.local")});
  // Once written as one name: "a\0b" + "local" and "a" + "b" + "local" had
  // the same compression key.
  Message pair = withName(std::string("a\0b.local", 9));
  pair.questions.push_back({"a.b.local", kTypePtr, kClassIn});
  cases.push_back({"NUL label beside its look-alike", pair});
  Message txt;
  ResourceRecord r;
  r.name = "x.local";
  // One more than the single length byte can express.
  r.txt = {std::string(256, 't')};
  txt.answers.push_back(r);
  cases.push_back({"TXT string of 256", txt});
  Message big;
  ResourceRecord large;
  large.name = "x.local";
  large.type = 99;
  // The data alone fills the limit, so the header, the name and the record fields push the message
  // over it.
  large.raw.assign(kMaxMessageSize, 0);
  big.answers.push_back(large);
  cases.push_back({"too large", big});
  for (const Case& c : cases) EXPECT_FALSE(Encode(c.message)) << c.what;
}

// Builds the 12 header bytes: id 1, flags 0x8400, the two given counts high byte first, and zero
// for authorities and additionals.
std::vector<uint8_t> Header(uint16_t qd, uint16_t an) {
  return {0, 1, 0x84, 0, static_cast<uint8_t>(qd >> 8), static_cast<uint8_t>(qd), static_cast<uint8_t>(an >> 8),
          static_cast<uint8_t>(an), 0, 0, 0, 0};
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DnsMessageTest, HostileInputIsRefused) {
  // A complete question of 7 bytes: the name "a", type 12 (PTR) and class 1.
  const std::vector<uint8_t> q = {1, 'a', 0, 0, 12, 0, 1};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The truncated question has exactly 5 bytes, so it passes the check on counts and fails while
  // being read. In the two PTR cases the name itself can be read inside the message, so only the
  // comparison with the record's stated length can refuse them.
  const Case cases[] = {
      {"empty", {}},
      {"short header", {0, 1, 0, 0}},
      {"counts beyond the data", Header(0xFFFF, 0xFFFF)},
      {"question truncated", Cat(Header(1, 0), {1, 'a', 0, 0, 12})},
      {"label past end", Cat(Header(1, 0), {9, 'a', 'b'})},
      {"pointer to itself", Cat(Header(1, 0), {0xC0, 12, 0, 12, 0, 1})},
      {"pointer forward", Cat(Header(1, 0), {0xC0, 40, 0, 12, 0, 1, 1, 'a', 0})},
      {"pointer loop", Cat(Header(2, 0), {1, 'a', 0xC0, 21, 0, 12, 0, 1, 0xC0, 12, 0, 12, 0, 1})},
      {"truncated pointer", Cat(Header(1, 0), {0xC0})},
      {"reserved label type", Cat(Header(1, 0), {0x80, 'a', 0, 0, 12, 0, 1})},
      {"record data past end", Cat(Cat(Header(0, 1), {1, 'a', 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 20}), {3, 'a'})},
      {"TXT string past record", Cat(Header(0, 1), {1, 'a', 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'x', 0})},
      {"A of 3 bytes", Cat(Header(0, 1), {1, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0})},
      {"SRV too short", Cat(Header(0, 1), {1, 'a', 0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"PTR name longer than rdlength",
       Cat(Header(0, 1), {1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 1, 3, 'a', 'b', 'c', 0, 0, 0, 0})},
      {"PTR name shorter than rdlength",
       Cat(Header(0, 1), {1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 4, 1, 'a', 0, 9, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Decode(c.bytes.data(), c.bytes.size(), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The counterpart to the table: the same header builder with an intact question is accepted.
  auto good = Cat(Header(1, 0), q);
  EXPECT_TRUE(Decode(good.data(), good.size()));
}

TEST(DnsMessageTest, NameLongerThan255ThroughPointersIsRefused) {
  // Chain of 63-byte labels linked by pointers, each pointing back further.
  std::vector<uint8_t> bytes = Header(5, 0);
  size_t prev = 0;
  for (int i = 0; i < 5; ++i) {
    size_t at = bytes.size();
    bytes.push_back(63);
    bytes.insert(bytes.end(), 63, 'z');
    // The first question ends its name with a zero byte; each later one ends with a pointer to the
    // question before it, so its name gains one more label.
    if (i == 0) {
      bytes.push_back(0);
    } else {
      bytes.push_back(static_cast<uint8_t>(0xC0 | (prev >> 8)));
      bytes.push_back(static_cast<uint8_t>(prev));
    }
    bytes.insert(bytes.end(), {0, 1, 0, 1});
    prev = at;
  }
  std::string error;
  // A name of n such labels counts as 1 + 64 * n bytes: three give 193, and the fourth gives 257,
  // which is over the limit. All the pointers go backwards, so the length is the only fault.
  EXPECT_FALSE(Decode(bytes.data(), bytes.size(), &error));
  EXPECT_EQ(error, "name too long");
}

// Every truncation and many random corruptions of a valid message decode or
// fail cleanly (run under the sanitizers in CI).
TEST(DnsMessageTest, TruncationsAndCorruptionsNeverCrash) {
  auto bytes = Encode(SampleResponse());
  ASSERT_TRUE(bytes);
  // The last record ends on the last byte and the header still announces every record, so any
  // shorter prefix must fail.
  for (size_t n = 0; n < bytes->size(); ++n) {
    EXPECT_FALSE(Decode(bytes->data(), n)) << "truncated to " << n;
  }
  // The fixed seed makes each run try the same corruptions, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> copy = *bytes;
    // One to four bytes are overwritten; a new value may happen to equal the old one.
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
    auto m = Decode(copy.data(), copy.size());
    // Damaged input may still be valid, so no outcome is asserted. Re-encoding puts whatever was
    // decoded through the Writer too, and it may refuse, for instance over a control byte in a
    // name.
    if (m) (void)Encode(*m);
  }
}

}  // namespace
}  // namespace marl::cast_transfer::mdns
