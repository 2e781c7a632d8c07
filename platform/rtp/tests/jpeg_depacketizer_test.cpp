/*
 * Checks JPEG over RTP: the quantization tables derived from Q, the refusal of malformed payloads,
 * and whole pictures sent by ffmpeg over loopback. In the last test a second thread runs ffmpeg
 * while the main one receives, groups payloads by timestamp and counts markers. Once the thread is
 * joined, the pictures are rebuilt and handed to ffprobe and ffmpeg.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/udp_ports.h"
#include "rtp/jpeg_depacketizer.h"
#include "rtp/rtp_packet.h"

namespace rtp {
namespace {

using namespace std::chrono_literals;

TEST(JpegDepacketizerTest, TablesOfTheQFactor) {
  uint8_t luma[64], chroma[64];
  JpegTablesOfQ(50, luma, chroma);  // the base tables, zigzag order
  EXPECT_EQ(std::vector<int>(luma, luma + 6), (std::vector<int>{16, 11, 12, 14, 12, 10}));
  EXPECT_EQ(std::vector<int>(chroma, chroma + 5), (std::vector<int>{17, 18, 18, 24, 21}));
  // Q 99 scales by 200 - 2 * 99 = 2 percent: (16 * 2 + 50) / 100 is 0, which is raised to 1
  // because a quantizer cannot be zero.
  JpegTablesOfQ(99, luma, chroma);
  EXPECT_EQ(luma[0], 1);
  // Q 1 scales by 5000 percent, so the last base entry, 99, becomes 4950 and is capped at 255.
  JpegTablesOfQ(1, luma, chroma);
  EXPECT_EQ(luma[63], 255);
}

TEST(JpegDepacketizerTest, MalformedPayloadsAreRefused) {
  // type 1, Q 50, 16x16, then two scan bytes.
  const std::vector<uint8_t> good = {0, 0, 0, 0, 1, 50, 2, 2, 0x12, 0x34};
  ASSERT_TRUE(DepacketizeJpeg({good}));
  // Width and height travel in units of 8 pixels, so 2 means 16.
  EXPECT_EQ(DepacketizeJpeg({good})->width, 16);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> payloads;
  };
  // The gap case claims offset 9 though the first payload brought 2 scan bytes. Q 255 needs its
  // tables in the packet, so length 0 is refused. Type 65 calls for a 4-byte restart header, and
  // only 2 bytes follow.
  const Case cases[] = {
      {"nothing", {}},
      {"short header", {{0, 0, 0, 0, 1, 50, 2}}},
      {"width 0", {{0, 0, 0, 0, 1, 50, 0, 2, 1}}},
      {"unknown type", {{0, 0, 0, 0, 5, 50, 2, 2, 1}}},
      {"gap", {good, {0, 0, 0, 9, 1, 50, 2, 2, 1}}},
      {"table length past the end", {{0, 0, 0, 0, 1, 255, 2, 2, 0, 0, 0, 200, 1, 2}}},
      {"table shorter than 64 bytes", {{0, 0, 0, 0, 1, 255, 2, 2, 0, 0, 0, 1, 9}}},
      {"in-band tables missing", {{0, 0, 0, 0, 1, 255, 2, 2, 0, 0, 0, 0, 9}}},
      {"restart header cut", {{0, 0, 0, 0, 65, 50, 2, 2, 0, 4}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(DepacketizeJpeg(c.payloads)) << c.name;
}

// ffmpeg's own RTP muxer sends MJPEG pictures (standard Huffman tables, as the
// payload format requires); each rebuilt picture is a
// JPEG that ffprobe reads at the sent size.
TEST(JpegDepacketizerTest, PicturesFromFfmpegsRtpMuxer) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or ffprobe is missing (scripts/setup installs ffmpeg)");
  }
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(port, 0);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound before ffmpeg starts, since UDP datagrams sent to an unbound port are lost.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int buffer = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  constexpr int kPictures = 5;
  beamora::testing::CommandResult ffmpeg;
  // RunCommand hands back the finished result, so it gets its own thread while this one drains the
  // socket. ffmpeg is written there and read only after the join.
  std::thread sender([&] {
    ffmpeg = beamora::testing::RunCommand(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v",
         std::to_string(kPictures), "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "4", "-huffman", "default", "-f", "rtp",
         "rtp://127.0.0.1:" + std::to_string(port)},
        {}, 30s);
  });
  // Packets of one picture share a timestamp; within it the payloads stay in arrival order.
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> frames;
  int markers = 0;
  std::vector<uint8_t> packet(65536);
  while (markers < kPictures) {
    pollfd p{s, POLLIN, 0};
    // Ten seconds of silence end the loop, so a lost marker fails the count below instead of
    // hanging the test.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(s, packet.data(), packet.size(), 0);
    auto rtpPacket = ParseRtp(packet.data(), static_cast<size_t>(n));
    // 26 is the static RTP payload type for JPEG; its marker bit flags the last packet of a
    // picture.
    if (!rtpPacket || rtpPacket->header.payloadType != 26) continue;
    frames[rtpPacket->header.timestamp].emplace_back(rtpPacket->payload, rtpPacket->payload + rtpPacket->payloadSize);
    if (rtpPacket->header.marker) ++markers;
  }
  // Joined ahead of the assertions, which may return early; destroying a joinable thread would
  // terminate the process.
  sender.join();
  close(s);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  ASSERT_EQ(markers, kPictures);
  // The process id keeps parallel runs out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("rtp_jpeg_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  int index = 0;
  for (const auto& [timestamp, payloads] : frames) {
    auto picture = DepacketizeJpeg(payloads);
    ASSERT_TRUE(picture) << timestamp;
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    EXPECT_EQ(picture->type, 1);
    const auto file = dir / ("p" + std::to_string(index++) + ".jpg");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture->jpeg.data()), static_cast<std::streamsize>(picture->jpeg.size()));
    auto probe = beamora::testing::RunCommand({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                               "stream=codec_name,width,height", "-of", "default=nw=1",
                                               file.string()},
                                              {}, 30s);
    EXPECT_NE(probe.output.find("codec_name=mjpeg"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("width=320"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("height=240"), std::string::npos) << probe.output;
    // Decodes the scan data too, which the size probe does not establish. At this log level only
    // errors are printed, so empty output means none were reported.
    auto decode = beamora::testing::RunCommand(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}, {}, 30s);
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_TRUE(decode.output.empty()) << decode.output;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rtp
