/*
 * Checks which suite and key length pairs yield an MJPEG coder, then feeds one a real SRTP stream
 * captured from ffmpeg. Packets go in through InputRtp and decoded pictures come out at the sink,
 * so the test waits on the sink's count between pictures. The same packets are then given to a
 * coder with another key.
 */
#include <gtest/gtest.h>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/wait.h"
#include "engine_log.h"
#include "engine_sinks.h"
#include "engine_test_support.h"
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
  // Suites 3 and 4 take 30 bytes (16 of key, 14 of salt), 5 and 6 take 46 (32 and 14); suite 0
  // goes with no key bytes at all.
  const Case cases[] = {{0, 0, true}, {3, 30, true}, {4, 30, true}, {5, 46, true}, {6, 46, true},
                        {3, 29, false}, {5, 30, false}, {0, 30, false}, {9, 30, false}};
  for (const auto& c : cases) {
    EngineLog log;
    auto coder = IByodMjpegCoder::Create({c.suite, test::Key(c.keyBytes), &sink});
    EXPECT_EQ(coder != nullptr, c.created) << c.suite << " " << c.keyBytes;
    // The warning is due once for the clear coder; suite 0 with 30 key bytes is refused and must
    // not log it.
    EXPECT_EQ(log.Count("is not encrypted"), c.suite == 0 && c.created ? 1u : 0u);
  }
  // The clear configuration is valid in itself, so the null sink is what gets it refused.
  EXPECT_EQ(IByodMjpegCoder::Create({0, {}, nullptr}), nullptr);
}

// ffmpeg sends an MJPEG test pattern as RTP/JPEG over SRTP; the coder hands
// on pictures of the sent size.
TEST(MjpegCoderTest, FfmpegSrtpStreamIsDecoded) {
  BEAMORA_REQUIRE_FFMPEG();
  const auto key = test::Key(30, 3);
  constexpr int kPictures = 8;
  auto sent = beamora::testing::FfmpegSendMjpeg(key, kPictures);
  ASSERT_EQ(sent.ffmpeg.exitCode, 0) << sent.ffmpeg.output;
  ASSERT_EQ(sent.markers, kPictures);
  const auto& packets = sent.packets;

  test::EngineSinks sink;
  auto coder = IByodMjpegCoder::Create({kSrtpAesCm128HmacSha1_80, key, &sink});
  ASSERT_TRUE(coder);
  // Picture by picture: a coder that falls behind drops pictures.
  size_t pictures = 0;
  for (const auto& p : packets) {
    EXPECT_EQ(coder->InputRtp(p.data(), static_cast<int32_t>(p.size())), 0);
    // The top bit of the second RTP byte is the marker, which RTP/JPEG sets on a picture's last
    // packet.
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
