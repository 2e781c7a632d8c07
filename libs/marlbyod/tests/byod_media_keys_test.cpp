// Key lines of the BYOD media path. A generated line is judged by libsrtp2:
// packets libsrtp2 protects with the key bytes OpenSSL's own base64 decoder
// reads from the line, as the room's camera sends them, open with our SRTP
// stack keyed by the line. Then the receive-key rules of the video and audio
// sessions.

#include <openssl/evp.h>
#include <srtp2/srtp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/temp_profile.h"
#include "marl/base/profile/profile.h"
#include "marl/byod/session/media_keys.h"
#include "rtp/srtp_context.h"

namespace marl::byod::test {
namespace {

constexpr const char* kPrefix = "1 AES_256_CM_HMAC_SHA1_80 inline:";

std::vector<std::uint8_t> DecodedByOpenSsl(const std::string& base64) {
  std::vector<std::uint8_t> out(base64.size());
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
  if (length < 0) return {};
  std::size_t padding = 0;
  for (auto it = base64.rbegin(); it != base64.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::vector<std::uint8_t> RtpPacket(std::uint16_t sequence) {
  std::vector<std::uint8_t> packet{0x80, 96, static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence), 0, 0, 0x0b, 0xb8, 0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 200; ++i) packet.push_back(static_cast<std::uint8_t>(i * 7));
  return packet;
}

// The room's sender: libsrtp2 alone (a child forked before this process's
// SRTP stack is set up, so none of its replaced primitives), keyed with the
// bytes OpenSSL decodes from the line, protects `count` packets and writes
// each as a 4-byte length and the bytes. The parent's own libsrtp state would
// make the child's srtp_init fail, never pass unseen.
std::vector<std::vector<std::uint8_t>> ProtectedByLibsrtp(const std::vector<std::uint8_t>& master, int count) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int status = 1;
    srtp_policy_t policy{};
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    std::vector<std::uint8_t> key = master;
    policy.key = key.data();
    srtp_t sender = nullptr;
    if (srtp_init() == srtp_err_status_ok && srtp_create(&sender, &policy) == srtp_err_status_ok) {
      status = 0;
      for (int i = 1; i <= count && status == 0; ++i) {
        auto packet = RtpPacket(static_cast<std::uint16_t>(i));
        const std::size_t plain = packet.size();
        packet.resize(plain + SRTP_MAX_TRAILER_LEN);
        int length = static_cast<int>(plain);
        if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok) status = 1;
        const std::uint32_t size = static_cast<std::uint32_t>(length);
        if (write(fds[1], &size, sizeof size) != sizeof size || write(fds[1], packet.data(), size) != length) {
          status = 1;
        }
      }
    }
    close(fds[1]);
    _exit(status);
  }
  close(fds[1]);
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint32_t size = 0;
  while (read(fds[0], &size, sizeof size) == sizeof size && size < 4096) {
    std::vector<std::uint8_t> packet(size + rtp::kSrtpMaxTrailer);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fds[0], packet.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    packet.resize(got);
    packets.push_back(std::move(packet));
  }
  close(fds[0]);
  int status = 1;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return packets;
}

TEST(ByodMediaKeys, AGeneratedLineKeysTheStreamLibsrtpProtects) {
  const std::string line = GenerateAes256Key();
  ASSERT_EQ(line.rfind(kPrefix, 0), 0u) << "the line's form";
  const std::string base64 = line.substr(std::string(kPrefix).size());
  EXPECT_EQ(base64.size(), 64u);
  EXPECT_EQ(base64.substr(62), "==");
  const auto master = DecodedByOpenSsl(base64);
  ASSERT_EQ(master.size(), 46u);  // the suite's key and salt exactly, as the video engine takes them

  const auto wire = ProtectedByLibsrtp(master, 3);
  ASSERT_EQ(wire.size(), 3u) << "libsrtp2 refused the key";

  std::string error;
  const auto parsed = rtp::ParseKeyLine(line, &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->suite, rtp::SrtpSuite::kAes256CmHmacSha1_80);
  EXPECT_EQ(parsed->master, master);
  auto receiver = rtp::SrtpContext::Create(*parsed, 1, &error);
  ASSERT_NE(receiver, nullptr) << error;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    auto packet = wire[i];
    std::size_t size = packet.size();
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
  std::size_t size = packet.size();
  EXPECT_FALSE(stranger->UnprotectRtp(packet.data(), &size));
}

TEST(ByodMediaKeys, GeneratedLinesAreDistinctAndUseTheBase64Alphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string line = GenerateAes256Key();
    const std::string base64 = line.substr(std::string(kPrefix).size());
    ASSERT_EQ(base64.size(), 64u);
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
    EXPECT_EQ(channel.rtpKey, "");
  }
}

TEST(ByodMediaKeys, AudioKeysGoBothWaysFromALineOfThreeParts) {
  const std::string line = "1 AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw";
  video::ChannelSettings send;
  video::ChannelSettings receive;
  SetAudioKeys(send, receive, line);
  for (const auto* channel : {&send, &receive}) {
    EXPECT_EQ(channel->rtpKey, line);
    EXPECT_EQ(channel->encryptType, "AES_CM_128_HMAC_SHA1_80");
    EXPECT_EQ(channel->rtpKeyParams, "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw");
  }
  video::ChannelSettings untouchedSend;
  video::ChannelSettings untouchedReceive;
  SetAudioKeys(untouchedSend, untouchedReceive, "AES_CM_128_HMAC_SHA1_80 inline:x");
  EXPECT_EQ(untouchedSend, video::ChannelSettings{});
  EXPECT_EQ(untouchedReceive, video::ChannelSettings{});
}

TEST(ByodMediaKeys, FixedParameterComesFromTheProfile) {
  beamora::testing::TempProfile profile;
  EXPECT_EQ(FixedKeyParam(), "inline:Qk9yZg==");
  base::profile::ProfileSet("byod.video.fixed_key_param", std::string("inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"));
  EXPECT_EQ(FixedKeyParam(), "inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw");
}

}  // namespace
}  // namespace marl::byod::test
