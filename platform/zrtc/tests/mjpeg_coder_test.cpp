#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "engine_log.h"
#include "engine_sinks.h"
#include "engine_test_support.h"
#include "marl/base/algorithm/encoding.h"
#include "zrtc/mjpeg_coder.h"

namespace zrtc {
namespace {

using namespace std::chrono_literals;

TEST(MjpegCoderTest, KeysDecideCreation) {
  test::EngineSinks sink;
  struct Case {
    int32_t suite;
    size_t keyBytes;
    bool created;
  };
  const Case cases[] = {{0, 0, true}, {3, 30, true}, {4, 30, true}, {5, 46, true}, {6, 46, true},
                        {3, 29, false}, {5, 30, false}, {0, 30, false}, {9, 30, false}};
  for (const auto& c : cases) {
    EngineLog log;
    auto coder = IByodMjpegCoder::Create({c.suite, test::Key(c.keyBytes), &sink});
    EXPECT_EQ(coder != nullptr, c.created) << c.suite << " " << c.keyBytes;
    EXPECT_EQ(log.Count("is not encrypted"), c.suite == 0 && c.created ? 1u : 0u);
  }
  EXPECT_EQ(IByodMjpegCoder::Create({0, {}, nullptr}), nullptr);
}

// ffmpeg sends an MJPEG test pattern as RTP/JPEG over SRTP; the coder hands
// on pictures of the sent size.
TEST(MjpegCoderTest, FfmpegSrtpStreamIsDecoded) {
  BEAMORA_REQUIRE_FFMPEG();
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(port, 0);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int buffer = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const auto key = test::Key(30, 3);
  constexpr int kPictures = 8;
  beamora::testing::CommandResult ffmpeg;
  std::thread sender([&] {
    ffmpeg = beamora::testing::RunCommand(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v",
         std::to_string(kPictures), "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "4", "-huffman", "default", "-f",
         "rtp", "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params",
         marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end())),
         "srtp://127.0.0.1:" + std::to_string(port)},
        {}, 60s);
  });
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> packet(65536);
  int markers = 0;
  while (markers < kPictures) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = recv(s, packet.data(), packet.size(), 0);
    if (n < 12) continue;
    packets.emplace_back(packet.begin(), packet.begin() + n);
    if (packet[1] & 0x80) ++markers;
  }
  sender.join();
  close(s);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  ASSERT_EQ(markers, kPictures);

  test::EngineSinks sink;
  auto coder = IByodMjpegCoder::Create({kSrtpAesCm128HmacSha1_80, key, &sink});
  ASSERT_TRUE(coder);
  // Picture by picture: a coder that falls behind drops pictures.
  size_t pictures = 0;
  for (const auto& p : packets) {
    EXPECT_EQ(coder->InputRtp(p.data(), static_cast<int32_t>(p.size())), 0);
    if (p[1] & 0x80) {
      ++pictures;
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sink.Decoded() == pictures; }, 20s)) << sink.Decoded();
    }
  }
  for (const auto& picture : sink.Get(&test::EngineSinks::decoded)) {
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
  }
  // The wrong key: every packet fails authentication and nothing is decoded.
  test::EngineSinks other;
  auto wrong = IByodMjpegCoder::Create({kSrtpAesCm128HmacSha1_80, test::Key(30, 9), &other});
  for (const auto& p : packets) EXPECT_NE(wrong->InputRtp(p.data(), static_cast<int32_t>(p.size())), 0);
  wrong.reset();
  coder.reset();
  EXPECT_EQ(other.Decoded(), 0u);
}

}  // namespace
}  // namespace zrtc
