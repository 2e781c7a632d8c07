// Key lines of the BYOD media path. A generated line is judged by libsrtp2:
// packets libsrtp2 protects in a program of its own with the key bytes
// OpenSSL's base64 decoder reads from the line, as the room's camera sends
// them, open with our SRTP stack keyed by the line. Then the receive-key rules of the video and audio
// sessions.

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/command.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/profile/profile.h"
#include "marl/byod/session/media_keys.h"
#include "rtp/srtp_context.h"

namespace marl::byod::test {
namespace {

// Three parts split by spaces: the tag, the suite and the key parameter. "inline:" belongs to the
// third part, and the base64 key is what follows this prefix.
constexpr const char* kPrefix = "1 AES_256_CM_HMAC_SHA1_80 inline:";

// A 12-byte RTP header and 200 payload bytes, 212 in all. The header has version 2, payload type
// 96, the sequence number high byte first, timestamp 3000 and a constant SSRC. The payload wraps
// at 256, so i = 37 gives 259, stored as 3. It must stay equal to what the srtp_protect program
// builds, or the comparison after decryption fails.
std::vector<std::uint8_t> RtpPacket(std::uint16_t sequence) {
  std::vector<std::uint8_t> packet{0x80, 96, static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence), 0, 0, 0x0b, 0xb8, 0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 200; ++i) packet.push_back(static_cast<std::uint8_t>(i * 7));
  return packet;
}

// The room's sender: the srtp_protect program (libsrtp2 in a process of its
// own) protects `count` packets of RtpPacket's form under the line's key.
std::vector<std::vector<std::uint8_t>> ProtectedByLibsrtp(const std::string& base64, int count) {
  const auto result = beamora::testing::RunCommand({SRTP_PROTECT_PROGRAM, "AES_256_CM_HMAC_SHA1_80", base64,
                                                    std::to_string(count)});
  std::vector<std::vector<std::uint8_t>> packets;
  // ADD_FAILURE is used because a fatal assertion cannot return from a function with a value. The
  // caller's check on the packet count then stops the test.
  if (result.exitCode != 0) {
    ADD_FAILURE() << result.output;
    return packets;
  }
  std::istringstream lines(result.output);
  for (std::string hex; std::getline(lines, hex);) {
    std::vector<std::uint8_t> packet;
    // Each output line is one packet in hex, two digits to a byte: "80" becomes 0x80. A single
    // digit left over at the end is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      packet.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // The spare room for the trailer is added after the protected bytes, so callers must subtract
    // the same constant to get the real packet length back.
    packet.resize(packet.size() + rtp::kSrtpMaxTrailer);
    packets.push_back(std::move(packet));
  }
  return packets;
}

TEST(ByodMediaKeys, AGeneratedLineKeysTheStreamLibsrtpProtects) {
  const std::string line = GenerateAes256Key();
  ASSERT_EQ(line.rfind(kPrefix, 0), 0u) << "the line's form";
  const std::string base64 = line.substr(std::string(kPrefix).size());
  // 46 bytes are 15 groups of three and one byte over. That makes 16 groups of four characters, 64
  // in all, the last one ending in "==".
  EXPECT_EQ(base64.size(), 64u);
  EXPECT_EQ(base64.substr(62), "==");
  // The program takes only a key of exactly the suite's 46 bytes, as the
  // video engine does.
  const auto wire = ProtectedByLibsrtp(base64, 3);
  ASSERT_EQ(wire.size(), 3u);

  std::string error;
  const auto parsed = rtp::ParseKeyLine(line, &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->suite, rtp::SrtpSuite::kAes256CmHmacSha1_80);
  EXPECT_EQ(parsed->master.size(), 46u);
  auto receiver = rtp::SrtpContext::Create(*parsed, 1, &error);
  ASSERT_NE(receiver, nullptr) << error;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    // Decryption works in place, so each packet is opened in a copy and wire[0] stays protected
    // for the second receiver below. The size goes in as the protected length and comes back as
    // the plain one, to which the packet is then cut. Sequence numbers start at 1, hence i + 1.
    auto packet = wire[i];
    std::size_t size = packet.size() - rtp::kSrtpMaxTrailer;
    ASSERT_TRUE(receiver->UnprotectRtp(packet.data(), &size)) << "packet " << i;
    packet.resize(size);
    EXPECT_EQ(packet, RtpPacket(static_cast<std::uint16_t>(i + 1)));
  }
  // Another line's key does not open the same stream.
  const auto other = rtp::ParseKeyLine(GenerateAes256Key());
  ASSERT_TRUE(other.has_value());
  auto stranger = rtp::SrtpContext::Create(*other, 1, &error);
  ASSERT_NE(stranger, nullptr) << error;
  auto packet = wire[0];
  std::size_t size = packet.size() - rtp::kSrtpMaxTrailer;
  // This context has not seen the packet before, so the refusal comes from the key and not from
  // replay protection.
  EXPECT_FALSE(stranger->UnprotectRtp(packet.data(), &size));
}

TEST(ByodMediaKeys, GeneratedLinesAreDistinctAndUseTheBase64Alphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string line = GenerateAes256Key();
    const std::string base64 = line.substr(std::string(kPrefix).size());
    ASSERT_EQ(base64.size(), 64u);
    // Only the first 62 characters are searched, because the "=" padding is not in the alphabet.
    ASSERT_EQ(base64.substr(0, 62).find_first_not_of(alphabet), std::string::npos) << base64;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(ByodMediaKeys, VideoReceiveKeysFollowTheLineAndTheLink) {
  const std::string line = std::string(kPrefix) + "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdA==";
  const std::string third = "inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdA==";
  const std::string fixed = "inline:Zml4ZWQ=";
  struct Row {
    const char* name;
    std::string key;
    ByodChannelType type;
    std::string rtcpKey, encryptType, rtpKeyParams;
  };
  // A line of three parts gives its second part as the type and itself as the RTCP key. The UCP
  // channels take the key parameter from the line, while RPC and the pod take the fixed one. An
  // empty key selects the 128-bit suite and still gets the fixed parameter on the pod. Any other
  // number of parts leaves the channel untouched, even on RPC.
  const std::vector<Row> rows{
      {"generated line on UCP", line, ChannelUcpServer, line, "AES_256_CM_HMAC_SHA1_80", third},
      {"generated line on a client channel", line, ChannelUcpClient, line, "AES_256_CM_HMAC_SHA1_80", third},
      {"line on RPC takes the fixed parameter", line, ChannelRpc, line, "AES_256_CM_HMAC_SHA1_80", fixed},
      {"empty key on UCP", "", ChannelUcpServer, "", "AES_CM_128_HMAC_SHA1_80", ""},
      {"empty key on the pod", "", ChannelHard, "", "AES_CM_128_HMAC_SHA1_80", fixed},
      {"two parts set nothing", "1 AES_CM_128_HMAC_SHA1_80", ChannelUcpServer, "", "", ""},
      {"one part sets nothing", "inline:abc", ChannelRpc, "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    video::ChannelSettings channel;
    SetVideoReceiveKeys(channel, row.key, row.type, fixed);
    EXPECT_EQ(channel.rtcpKey, row.rtcpKey);
    EXPECT_EQ(channel.encryptType, row.encryptType);
    EXPECT_EQ(channel.rtpKeyParams, row.rtpKeyParams);
    // Video leaves this field empty in every row, whereas SetAudioKeys fills it with the line.
    EXPECT_EQ(channel.rtpKey, "");
  }
}

TEST(ByodMediaKeys, AudioKeysGoBothWaysFromALineOfThreeParts) {
  const std::string line = "1 AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw";
  audio::TransportChannel send;
  audio::TransportChannel receive;
  SetAudioKeys(send, receive, line);
  for (const auto* channel : {&send, &receive}) {
    EXPECT_EQ(channel->rtpKey, line);
    EXPECT_EQ(channel->rtcpKey, line);  // the audio engine refuses a channel without it
    EXPECT_EQ(channel->encryptType, "AES_CM_128_HMAC_SHA1_80");
    EXPECT_EQ(channel->rtpKeyParams, "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw");
  }
  audio::TransportChannel untouchedSend;
  audio::TransportChannel untouchedReceive;
  SetAudioKeys(untouchedSend, untouchedReceive, "AES_CM_128_HMAC_SHA1_80 inline:x");
  for (const auto* channel : {&untouchedSend, &untouchedReceive}) {
    // The joined string is empty only if all four fields are, so one check shows that a line of
    // two parts wrote nothing.
    EXPECT_EQ(channel->rtpKey + channel->rtcpKey + channel->encryptType + channel->rtpKeyParams, "");
  }
}

TEST(ByodMediaKeys, FixedParameterComesFromTheProfile) {
  beamora::testing::TempProfile profile;
  // With nothing set in the temporary profile this is the default. The second call returns the new
  // value, so the first result is not kept.
  EXPECT_EQ(FixedKeyParam(), "inline:Qk9yZg==");
  base::profile::ProfileSet("byod.video.fixed_key_param", std::string("inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"));
  EXPECT_EQ(FixedKeyParam(), "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw");
}

}  // namespace
}  // namespace marl::byod::test
