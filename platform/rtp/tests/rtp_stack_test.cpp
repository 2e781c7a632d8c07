/*
 * Exercises the RTP stack without any network: packets are built in memory, fed back through the
 * matching reader and compared with what went in. Bytes written by hand cover the refusals, such
 * as lengths that overrun, fragments out of order and keys of the wrong size. The SRTP tests parse
 * a key line first and create contexts from the result, with one context protecting and another
 * unprotecting in place. The H.264 tests share the Nal and AnnexB builders, whose output is the
 * same on every run because the random generator gets a fixed seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "rtp/srtp_context.h"
#include "rtp/srtp_openssl_crypto.h"

namespace rtp {
namespace {

// 30 and 46 bytes of key material (0x00..), base64.
constexpr const char* kKey30 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
// 46 bytes leave one over after fifteen groups of three, hence the closing ==; 30 bytes divide
// evenly and need no padding.
constexpr const char* kKey46 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==";

// Headers with and without elements: what is written reads back, in the
// form the element sizes call for.
TEST(RtpHeaderTest, ElementsAreOptionalAndReadBackInOrder) {
  const std::vector<uint8_t> small = {1, 2, 3};
  const std::vector<uint8_t> large(20, 7);
  // firstByte is 0x80 for version 2 alone and 0x90 with the extension bit. profile is what the
  // parser reports, 0 when there is no extension block.
  struct Case {
    std::vector<ExtensionElement> elements;
    uint8_t firstByte;
    uint16_t profile;
  };
  // One 3-byte element fits the one-byte form (0xBEDE). The 20-byte element exceeds the 16 bytes
  // that form can express, so its presence moves the whole block, small element included, to the
  // two-byte form (0x1000).
  const Case cases[] = {
      {{}, 0x80, 0},
      {{{5, small.data(), small.size()}}, 0x90, 0xBEDE},
      {{{5, small.data(), small.size()}, {9, large.data(), large.size()}}, 0x90, 0x1000},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> packet;
    WriteRtpHeader(RtpHeader{true, 100, 7, 90000, 0xABCD}, c.elements, packet);
    ASSERT_EQ(packet.size(), RtpHeaderLength(c.elements));
    EXPECT_EQ(packet[0], c.firstByte);
    // A single payload byte after the header shows that the parser skips exactly the extension
    // block and its padding: a wrong skip would change payloadSize or the byte found.
    packet.push_back(0x42);
    auto p = ParseRtp(packet.data(), packet.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.payloadType, 100);
    EXPECT_EQ(p->header.ssrc, 0xABCDu);
    EXPECT_EQ(p->extensionProfile, c.profile);
    ASSERT_EQ(p->payloadSize, 1u);
    EXPECT_EQ(p->payload[0], 0x42);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> seen;
    p->ForEachExtension([&](const ExtensionElement& e) { seen.push_back({e.id, {e.data, e.data + e.size}}); });
    // Has to stop the test on a mismatch, because the loop below indexes c.elements by the number
    // of elements seen.
    ASSERT_EQ(seen.size(), c.elements.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, c.elements[i].id);
      EXPECT_EQ(seen[i].second, std::vector<uint8_t>(c.elements[i].data, c.elements[i].data + c.elements[i].size));
    }
  }
  // An element running past its block refuses the packet; id 15 ends the list.
  std::vector<uint8_t> overrun = {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 0x13, 1, 2, 3};
  // 0x13 is id 1 with length nibble 3, which means 4 data bytes, but the block is one 4-byte word
  // and has 3 bytes left after the element's own header.
  EXPECT_FALSE(ParseRtp(overrun.data(), overrun.size()));
  std::vector<uint8_t> stop = {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 0xF3, 1, 2, 3};
  // 0xF3 carries the same overlong length nibble as above, yet the packet parses: id 15 ends the
  // walk before its length counts, so no element is reported.
  auto p = ParseRtp(stop.data(), stop.size());
  ASSERT_TRUE(p);
  size_t count = 0;
  p->ForEachExtension([&](const ExtensionElement&) { ++count; });
  EXPECT_EQ(count, 0u);
}

// The leading tag number may be absent, runs of spaces are accepted, and a lifetime such as |2^31
// may follow the key.
TEST(SrtpKeyLineTest, AcceptedLines) {
  struct Case {
    std::string line;
    SrtpSuite suite;
  };
  const Case cases[] = {
      {std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kKey30, SrtpSuite::kAesCm128HmacSha1_80},
      {std::string("AES_CM_128_HMAC_SHA1_32 inline:") + kKey30, SrtpSuite::kAesCm128HmacSha1_32},
      {std::string("2  AES_256_CM_HMAC_SHA1_80   inline:") + kKey46 + "|2^31", SrtpSuite::kAes256CmHmacSha1_80},
      {std::string("1 AES_256_CM_HMAC_SHA1_32 inline:") + kKey46, SrtpSuite::kAes256CmHmacSha1_32},
      // 64 base64 characters (48 bytes) as the key generator writes them.
      {"1 AES_256_CM_HMAC_SHA1_80 inline:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
       SrtpSuite::kAes256CmHmacSha1_80},
  };
  for (const Case& c : cases) {
    std::string error;
    auto key = ParseKeyLine(c.line, &error);
    ASSERT_TRUE(key) << c.line << ": " << error;
    EXPECT_EQ(key->suite, c.suite) << c.line;
    // For the 64-character key this shows the cut: it decodes to 48 bytes, and the 256-bit suite
    // keeps 46 of them.
    EXPECT_EQ(key->master.size(), MasterLength(c.suite));
    // Shows that real key bytes arrived. The two constants count up from 0, so byte 1 is 0x01,
    // while ABCD decodes to 00 10 83 and gives 0x10.
    EXPECT_EQ(key->master[1], c.line.find("ABCD") != std::string::npos ? 0x10 : 0x01);
    EXPECT_TRUE(SrtpContext::Create(*key)) << c.line;
  }
}

// Decoding alone, with no suite to compare against, so short and even empty keys succeed here. An
// empty optional stands for a refusal: a missing or upper-case prefix, a foreign character, or
// data after the padding.
TEST(SrtpKeyLineTest, KeyParameters) {
  struct Case {
    std::string params;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {std::string("inline:") + kKey30, 30},
      {std::string("inline:") + kKey46, 46},
      {std::string("inline:") + kKey30 + "|2^31|1:1", 30},
      {std::string("inline:") + kKey30 + "|2^20", 30},
      {"inline:AAEC", 3},
      {"inline:", 0},  // no key: length 0, refused by the suite's length
      {"inline:|2^20", 0},
      {std::string("INLINE:") + kKey30, std::nullopt},
      {kKey30, std::nullopt},
      {"inline:AA*C", std::nullopt},
      {"inline:AA==AA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = ParseKeyParams(c.params);
    // Stops the test when only one side has a value; otherwise the check below could read an empty
    // optional.
    ASSERT_EQ(key.has_value(), c.length.has_value()) << c.params;
    if (key) {
      EXPECT_EQ(key->size(), *c.length) << c.params;
      // The content is compared just for the full-size keys, where byte i has the value i.
      for (size_t i = 0; i < key->size() && c.length >= 30u; ++i) EXPECT_EQ((*key)[i], i) << c.params;
    }
  }
}

TEST(SrtpKeyLineTest, MalformedLines) {
  // The key part of some lines is well formed and the refusal comes from the suite: 30 bytes are
  // right for AES_CM_128 but short of the 46 that AES_256_CM needs. Suite names must match
  // exactly, including case.
  const std::string cases[] = {
      "",
      "AES_CM_128_HMAC_SHA1_80",
      std::string("inline:") + kKey30,
      std::string("1 AES_CM_128_HMAC_SHA1_81 inline:") + kKey30,
      std::string("1 aes_cm_128_hmac_sha1_80 inline:") + kKey30,
      "1 AES_CM_128_HMAC_SHA1_80 inline:",
      "1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQF",  // too short
      std::string("1 AES_256_CM_HMAC_SHA1_80 inline:") + kKey30,
      "1 AES_CM_128_HMAC_SHA1_80 inline:AAEC*wQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd",
      "1 AES_CM_128_HMAC_SHA1_80 inline:AA==ECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd",
  };
  for (const std::string& line : cases) {
    std::string error;
    EXPECT_FALSE(ParseKeyLine(line, &error)) << line;
    // A refusal must also leave a reason in error, for callers that show it.
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(SrtpContextTest, ProtectedPacketsNeedTheSameKey) {
  auto key = ParseKeyLine(std::string("AES_CM_128_HMAC_SHA1_80 inline:") + kKey30);
  auto other = *key;
  // One changed bit in the master key is enough, since the session keys are derived from it.
  other.master[0] ^= 1;
  auto a = SrtpContext::Create(*key), b = SrtpContext::Create(*key), c = SrtpContext::Create(other);
  std::vector<uint8_t> rtp = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 'p', 'a', 'y'};
  std::vector<uint8_t> buf = rtp;
  // Protection happens in place and appends the authentication tag, so the buffer needs spare room
  // behind the packet. n goes in as the plain length and comes out as the protected one.
  buf.resize(rtp.size() + kSrtpMaxTrailer);
  size_t n = rtp.size();
  ASSERT_TRUE(a->ProtectRtp(buf.data(), &n));
  // The _80 suite appends an 80-bit tag, which is 10 bytes: 15 bytes become 25.
  EXPECT_EQ(n, rtp.size() + 10);
  // Taken before anyone unprotects, because unprotecting rewrites the buffer and b still needs the
  // original bytes in buf.
  std::vector<uint8_t> copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  size_t m = n;
  EXPECT_FALSE(c->UnprotectRtp(copy.data(), &m));
  // The length is updated by the call, so it is set back to the protected size before the next
  // attempt.
  m = n;
  ASSERT_TRUE(b->UnprotectRtp(buf.data(), &m));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(m)), rtp);
  // The same packet again is a replay.
  m = n;
  std::vector<uint8_t> again = copy;
  EXPECT_FALSE(b->UnprotectRtp(again.data(), &m));
}

TEST(SrtpContextTest, OpenSslPrimitivesPassTheLibrarysKnownAnswers) {
  auto key = ParseKeyLine(std::string("AES_CM_128_HMAC_SHA1_80 inline:") + kKey30);
  ASSERT_TRUE(SrtpContext::Create(*key));  // initialises the library
  EXPECT_TRUE(InstallOpenSslCrypto());
}

// Striped contexts write plain SRTP: any stripe count reads what any other
// wrote, across a sequence wrap, and a replayed packet is still refused.
TEST(SrtpContextTest, StripesInteroperateAndKeepReplayProtection) {
  for (const char* line : {"AES_CM_128_HMAC_SHA1_32 inline:", "AES_256_CM_HMAC_SHA1_80 inline:"}) {
    std::string text = std::string(line) + (std::string(line).find("256") != std::string::npos ? kKey46 : kKey30);
    auto key = ParseKeyLine(text);
    ASSERT_TRUE(key) << text;
    // One stripe to three, three to one, and two to two, so neither side can rely on the other
    // having the same count.
    for (auto [sendStripes, recvStripes] : {std::pair<size_t, size_t>{1, 3}, {3, 1}, {2, 2}}) {
      auto tx = SrtpContext::Create(*key, sendStripes);
      auto rx = SrtpContext::Create(*key, recvStripes);
      ASSERT_TRUE(tx && rx);
      std::vector<uint8_t> replay;
      for (uint32_t i = 0; i < 300; ++i) {
        // Starts at 65400 and wraps to 0 at i = 136, ending at 163. Both sides must count the
        // rollover alike, as it enters the key stream and the tag; otherwise packets after the
        // wrap would fail.
        uint16_t seq = static_cast<uint16_t>(65400 + i);
        std::vector<uint8_t> rtp = {0x80, 97, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1,
                                    0, 0, 0, 7};
        for (int b = 0; b < 100; ++b) rtp.push_back(static_cast<uint8_t>(i + b));
        std::vector<uint8_t> buf = rtp;
        buf.resize(rtp.size() + kSrtpMaxTrailer);
        size_t n = rtp.size();
        ASSERT_TRUE(tx->ProtectRtp(buf.data(), &n));
        // Cut to the protected length, so that the copy kept for the replay is exactly what would
        // be sent.
        buf.resize(n);
        // Must be copied before UnprotectRtp, which turns buf back into plain RTP.
        if (i == 10) replay = buf;
        ASSERT_TRUE(rx->UnprotectRtp(buf.data(), &n)) << text << " seq " << seq;
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), rtp);
      }
      size_t n = replay.size();
      // The copy is sequence 65410, and 289 later packets have been accepted since, on both sides
      // of the wrap.
      EXPECT_FALSE(rx->UnprotectRtp(replay.data(), &n)) << text;
    }
  }
}

// A NAL unit of size bytes, the header byte included. The body bytes lie in 1..255, so no start
// code can appear inside and a longer unit never ends in a zero that a splitter would trim. The
// seed fixes the content, which lets a test build the same unit again.
std::vector<uint8_t> Nal(uint8_t header, size_t size, uint32_t seed) {
  std::vector<uint8_t> n = {header};
  std::mt19937 rng(seed);
  while (n.size() < size) n.push_back(static_cast<uint8_t>(1 + rng() % 255));  // no start-code emulation
  return n;
}

// Joins units into one Annex B frame. The start codes are 00 00 00 01, or 00 00 01 with
// shortCodes.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals, bool shortCodes = false) {
  std::vector<uint8_t> f;
  for (const auto& n : nals) {
    if (!shortCodes) f.push_back(0);
    f.insert(f.end(), {0, 0, 1});
    f.insert(f.end(), n.begin(), n.end());
  }
  return f;
}

TEST(H264PacketizerTest, PacketizationModesRoundTrip) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> nals;
    size_t packets;
  };
  // Counts follow from budgets of 1000 and then 1100. Aggregating 12, 4 and 500 bytes takes 1 + 14
  // + 6 + 502 = 523. Fragments lose 2 bytes to headers, so the 4999 bytes after the unit header
  // need 998 + 4 x 1098, five payloads. In the mixed frame the two small units share one, 3000
  // bytes take three, 1100 fits exactly and 7 goes alone: six.
  const Case cases[] = {
      {"one small unit", {Nal(0x41, 10, 1)}, 1},
      {"parameter sets aggregate", {Nal(0x67, 12, 1), Nal(0x68, 4, 2), Nal(0x65, 500, 3)}, 1},
      {"large unit fragments", {Nal(0x65, 5000, 4)}, 5},
      {"mixed", {Nal(0x67, 12, 1), Nal(0x68, 4, 2), Nal(0x65, 3000, 3), Nal(0x41, 1100, 5), Nal(0x41, 7, 6)}, 6},
  };
  for (const Case& c : cases) {
    auto frame = AnnexB(c.nals);
    auto packets = PacketizeH264(frame, 1000, 1100);
    EXPECT_EQ(packets.size(), c.packets) << c.what;
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_LE(packets[i].size(), i == 0 ? 1000u : 1100u) << c.what;
    auto back = DepacketizeH264(packets);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(*back, frame) << c.what;
    // Three-byte start codes come back as four-byte ones.
    auto shortFrame = AnnexB(c.nals, true);
    EXPECT_EQ(DepacketizeH264(PacketizeH264(shortFrame, 1000, 1100)), frame) << c.what;
    // Written in place: only the frame's final payload is marked last, and
    // nothing is written past a payload's budget.
    H264Packetizer inPlace(frame, 1000, 1100);
    // Filled with 0xEE and 16 bytes larger than the biggest budget, so a write past the end shows
    // up as a changed byte instead of damaging other memory.
    std::vector<uint8_t> buffer(1100 + 16, 0xEE);
    bool last = false;
    size_t count = 0;
    // Next returns the payload's size and 0 once the frame is used up, which ends the loop.
    while (const size_t size = inPlace.Next(buffer.data(), &last)) {
      ++count;
      // count is already one ahead, hence the - 1; the min keeps the index valid if more payloads
      // come than expected.
      EXPECT_EQ(size, packets[std::min(count, packets.size()) - 1].size()) << c.what;
      EXPECT_EQ(last, count == packets.size()) << c.what;
      EXPECT_TRUE(std::all_of(buffer.begin() + (count == 1 ? 1000 : 1100), buffer.end(),
                              [](uint8_t b) { return b == 0xEE; }))
          << c.what << " payload " << count;
      // Refilled so that the next payload is judged by its own writes.
      std::fill(buffer.begin(), buffer.end(), 0xEE);
    }
    EXPECT_EQ(count, packets.size()) << c.what;
  }
  auto idr = AnnexB({Nal(0x67, 5, 1), Nal(0x65, 50, 2)});
  // The unit type is the low five bits of the header: 0x67 is 7 and 0x65 is 5, the IDR slice. It
  // stands second here, so looking at the first unit alone would miss it.
  EXPECT_TRUE(ContainsIdr(idr));
  EXPECT_FALSE(ContainsIdr(AnnexB({Nal(0x41, 50, 2)})));
  // Without start code the whole buffer is one unit.
  auto raw = Nal(0x41, 3000, 9);
  auto back = DepacketizeH264(PacketizeH264(raw, 1100, 1100));
  ASSERT_TRUE(back);
  // The depacketizer puts a four-byte start code in front even though the input had none; it is
  // skipped for the comparison.
  EXPECT_EQ(std::vector<uint8_t>(back->begin() + 4, back->end()), raw);
}

// The start-code scan against the definition, byte by byte, over buffers
// dense in zeros and ones (runs of zeros, codes back to back, codes at the
// very start and end).
TEST(H264PacketizerTest, StartCodeScanFindsEveryCode) {
  // The slow but plain model: find all codes first, then take what lies between them as units.
  auto reference = [](const std::vector<uint8_t>& f) {
    std::vector<std::pair<size_t, size_t>> nals;  // (offset, size)
    std::vector<std::pair<size_t, size_t>> codes;
    for (size_t i = 2; i < f.size(); ++i) {
      // i is the position of the 1. The pair holds where the code begins and where the unit after
      // it begins; a third zero in front belongs to the code, so 00 00 00 01 at offset 0 gives (0,
      // 4).
      if (f[i] == 1 && f[i - 1] == 0 && f[i - 2] == 0) codes.emplace_back(i >= 3 && f[i - 3] == 0 ? i - 3 : i - 2, i + 1);
    }
    if (codes.empty()) {
      if (!f.empty()) nals.emplace_back(0, f.size());
      return nals;
    }
    for (size_t k = 0; k < codes.size(); ++k) {
      // Zeros are trimmed from the last unit only. In 00 00 01 09 00 00 00 00 01 the code takes
      // three of the four zeros, and the unit before it stays 09 00.
      size_t end = k + 1 < codes.size() ? codes[k + 1].first : f.size();
      while (end > codes[k].second && f[end - 1] == 0 && k + 1 == codes.size()) --end;
      // Codes back to back leave nothing between them, and such empty units are dropped.
      if (end > codes[k].second) nals.emplace_back(codes[k].second, end - codes[k].second);
    }
    return nals;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const size_t size = rng() % 300;
    const unsigned spread = 2 + rng() % 254;  // bytes drawn from 0 .. spread-1
    std::vector<uint8_t> f(size);
    for (auto& b : f) b = static_cast<uint8_t>(rng() % spread);
    // Random bytes seldom put a code at the very edge, so every third round forces one at the
    // start and every fifth one at the end, if the buffer is long enough.
    if (size >= 4 && round % 3 == 0) f[0] = f[1] = f[2] = 0, f[3] = 1;
    if (size >= 3 && round % 5 == 0) f[size - 3] = f[size - 2] = 0, f[size - 1] = 1;
    std::vector<std::pair<size_t, size_t>> got;
    // Offsets come from pointer differences, which requires SplitAnnexB to return views into f and
    // not copies.
    for (auto nal : SplitAnnexB(f)) got.emplace_back(static_cast<size_t>(nal.data() - f.data()), nal.size());
    ASSERT_EQ(got, reference(f)) << "round " << round;
  }
}

TEST(H264PacketizerTest, MalformedPayloadSequencesAreRefused) {
  // 2999 bytes at 1098 per fragment give exactly a start, a middle and an end, the pieces the
  // cases below recombine.
  auto packets = PacketizeH264(AnnexB({Nal(0x65, 3000, 4)}), 1100, 1100);
  ASSERT_EQ(packets.size(), 3u);
  const std::vector<std::vector<std::vector<uint8_t>>> cases = {
      {packets[1], packets[2]},              // no start fragment
      {packets[0], packets[1]},              // no end fragment
      {packets[0], packets[0], packets[2]},  // start twice
      {{}},                                  // empty payload
      {{24, 0, 9, 0x41}},                    // STAP-A unit past its end
      {{24, 0, 0}},                          // STAP-A unit of length 0
      {{28}},                                // FU-A without header
      {{25, 1, 2}},                          // STAP-B
      {{0x41}, packets[1]},                  // FU-A middle after a single unit
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(DepacketizeH264(cases[i])) << "case " << i;
}

TEST(RtcpTest, CompoundRoundTrip) {
  std::vector<uint8_t> p;
  // The negative loss count travels as a signed 24-bit field, so reading -5 back needs sign
  // extension. 0x10002 is sequence 2 after one wrap.
  ReportBlock b{0xABCD, 64, -5, 0x10002, 33, 0x11223344, 655};
  AppendReceiverReport(0x1111, b, p);
  AppendPli(0x1111, 0xABCD, p);
  // Out of order and across the wrap on purpose. An entry holds one number and a mask for the 16
  // after it, so 40 is too far from the others to share theirs.
  AppendNack(0x1111, 0xABCD, {65534, 65535, 0, 3, 40, 2}, p);
  auto fb = ParseRtcp(p.data(), p.size(), 0xABCD);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->senderSsrc, 0x1111u);
  ASSERT_EQ(fb->reports.size(), 1u);
  EXPECT_EQ(fb->reports[0].ssrc, 0xABCDu);
  EXPECT_EQ(fb->reports[0].fractionLost, 64);
  EXPECT_EQ(fb->reports[0].cumulativeLost, -5);
  EXPECT_EQ(fb->reports[0].highestSequence, 0x10002u);
  EXPECT_EQ(fb->reports[0].delaySinceLastSr, 655u);
  EXPECT_TRUE(fb->pli);
  std::vector<uint16_t> nacks = fb->nacks;
  // Sorted because the order in which the numbers come back is not part of the check.
  std::sort(nacks.begin(), nacks.end());
  EXPECT_EQ(nacks, (std::vector<uint16_t>{0, 2, 3, 40, 65534, 65535}));

  // Feedback for another media source is ignored.
  auto other = ParseRtcp(p.data(), p.size(), 0x9999);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->pli);
  EXPECT_TRUE(other->nacks.empty());

  std::vector<uint8_t> sr;
  AppendSenderReport(0x2222, {0x0102030405060708ULL, 90000, 10, 12000}, sr);
  auto s = ParseRtcp(sr.data(), sr.size(), 0);
  ASSERT_TRUE(s && s->senderReport);
  EXPECT_EQ(s->senderReport->ntp, 0x0102030405060708ULL);
  EXPECT_EQ(s->senderReport->octetCount, 12000u);
  EXPECT_TRUE(s->reports.empty());
  std::vector<uint8_t> srBlock;
  AppendSenderReport(0x2222, {0x0102030405060708ULL, 90000, 10, 12000}, std::span<const ReportBlock>(&b, 1), srBlock);
  // 8 bytes of header and sender SSRC, 20 of sender information and 24 for the one report block.
  EXPECT_EQ(srBlock.size(), 52u);
  auto sb = ParseRtcp(srBlock.data(), srBlock.size(), 0);
  ASSERT_TRUE(sb && sb->senderReport);
  EXPECT_EQ(sb->senderReport->packetCount, 10u);
  // The block names 0xABCD while the parse was for source 0, and it is still expected among the
  // reports.
  ASSERT_EQ(sb->reports.size(), 1u);
  EXPECT_EQ(sb->reports[0].lastSr, 0x11223344u);
  EXPECT_EQ(sb->reports[0].cumulativeLost, -5);

  for (size_t n = 1; n < p.size(); ++n) {
    // Multiples of four are left out, since such a cut can fall between two packets: the first 32
    // bytes are a complete receiver report.
    if (n % 4 != 0) {
      EXPECT_FALSE(ParseRtcp(p.data(), n, 0)) << n;
    }
  }
  auto bad = p;
  // Length counts 32-bit words minus one, so 200 claims 804 bytes.
  bad[3] = 200;  // length past the end
  EXPECT_FALSE(ParseRtcp(bad.data(), bad.size(), 0));
}

// FIR (RFC 5104 4.3.1): the bytes of one request, and which entries are
// taken as aimed at us.
TEST(RtcpTest, FullIntraRequest) {
  std::vector<uint8_t> fir;
  AppendFir(0x1111, 0xABCD, 7, fir);
  // 0x84 is version 2 with format 4, and length 4 means five words. The media source field stays
  // 0; the target SSRC stands in the entry, followed by the sequence number and three reserved
  // bytes.
  const std::vector<uint8_t> wire = {0x84, 206, 0, 4, 0, 0, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 7, 0, 0, 0};
  EXPECT_EQ(fir, wire);

  struct Case {
    uint32_t entrySsrc;
    uint32_t mediaSsrc;
    bool taken;
  };
  // The SSRC inside the entry decides. Parsing with media source 0 takes an entry for any source.
  const Case cases[] = {{0xABCD, 0xABCD, true}, {0xABCD, 0, true}, {0x9999, 0xABCD, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> p;
    // A report without a block leads the compound, as is usual for RTCP; the lone FIR at the end
    // shows that the parser does not insist on it.
    AppendReceiverReport(0x1111, std::nullopt, p);
    AppendFir(0x1111, c.entrySsrc, 42, p);
    auto fb = ParseRtcp(p.data(), p.size(), c.mediaSsrc);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->fir, c.taken) << c.entrySsrc;
    EXPECT_FALSE(fb->pli);
    if (c.taken) {
      EXPECT_EQ(fb->firSequence, 42);
    }
  }
  // A FIR entry cut short is not read.
  auto cut = fir;
  // Length 3 matches the 16 bytes kept, so the packet itself is consistent and parses. Only 4 of
  // the entry's 8 bytes remain, and the request is therefore not taken.
  cut[3] = 3;
  cut.resize(16);
  auto fb = ParseRtcp(cut.data(), cut.size(), 0xABCD);
  ASSERT_TRUE(fb);
  EXPECT_FALSE(fb->fir);
}

}  // namespace
}  // namespace rtp
