/*
 * Drives H264Encoder with synthetic 4:2:0 pictures, writes the units it returns to a file and lets
 * ffmpeg's tools judge the result. Pattern fills one buffer with the three planes, and the test
 * passes pointers into that buffer to Encode. The key-frame flags the encoder reports and those
 * the probe finds are checked at the same picture numbers. A second test covers configurations
 * that Create must turn down.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "h264_encoder.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;

// A moving rectangle over a gradient, with moving chroma.
void Pattern(int w, int h, int n, std::vector<uint8_t>& frame) {
  frame.assign(static_cast<size_t>(w * h * 3 / 2), 0);
  uint8_t* y = frame.data();
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // The left edge moves 4 pixels per picture: at 320x240 and n = 20 the box covers columns 80
      // to 159 and rows 80 to 139.
      bool box = c >= n * 4 % w && c < n * 4 % w + w / 4 && r >= h / 3 && r < h / 3 + h / 4;
      y[r * w + c] = box ? 235 : static_cast<uint8_t>(16 + (r + c) % 200);
    }
  }
  // U and V follow Y without gaps, a quarter of its size each; the test computes its plane
  // pointers the same way.
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  for (int i = 0; i < w * h / 4; ++i) {
    u[i] = static_cast<uint8_t>(128 + (i + n) % 40);
    v[i] = static_cast<uint8_t>(100 + (i / 7 + n) % 50);
  }
}

// What the encoder writes is H.264 that an independent decoder reads: the
// codec, the size and every frame, the first one and the forced one key
// frames.
TEST(H264EncoderTest, AnIndependentDecoderReadsTheStream) {
  BEAMORA_REQUIRE_FFMPEG();
  struct Case {
    int width, height;
    bool screen;
  };
  const Case cases[] = {{320, 240, true}, {640, 360, false}};
  for (const auto& c : cases) {
    auto encoder = H264Encoder::Create({c.width, c.height, 1000000, 30.0f, c.screen, 0, false});
    ASSERT_TRUE(encoder);
    // Both cases reuse this path within one process; opening the stream truncates what the earlier
    // case may have left.
    const fs::path file = fs::temp_directory_path() / ("zrtc_h264_" + std::to_string(getpid()) + ".h264");
    std::ofstream out(file, std::ios::binary);
    std::vector<uint8_t> frame, unit;
    const int frames = 30;
    int written = 0;
    std::vector<bool> idr;
    for (int n = 0; n < frames; ++n) {
      Pattern(c.width, c.height, n, frame);
      const uint8_t* y = frame.data();
      const uint8_t* u = y + c.width * c.height;
      const uint8_t* v = u + c.width * c.height / 4;
      bool isIdr = false;
      ASSERT_TRUE(encoder->Encode(y, c.width, u, c.width / 2, v, c.width / 2, n * 33, n == 20, unit, &isIdr));
      // An empty unit leaves no entry in idr, so the count after the loop must equal frames before
      // idr[20] can stand for picture 20.
      if (unit.empty()) continue;
      idr.push_back(isIdr);
      out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
      ++written;
    }
    // Closing flushes the stream; the probe opens the file by name and would otherwise miss its
    // tail.
    out.close();
    ASSERT_EQ(written, frames);
    EXPECT_TRUE(idr[0]);
    EXPECT_TRUE(idr[20]);
    EXPECT_FALSE(idr[1]);
    auto probe = beamora::testing::ProbeH264(file.string());
    EXPECT_EQ(probe.stream, "h264," + std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                                std::to_string(frames) + "\n");
    ASSERT_EQ(probe.frames.size(), static_cast<size_t>(frames)) << probe.framesOutput;
    EXPECT_TRUE(probe.frames[0].key);
    EXPECT_TRUE(probe.frames[20].key);
    EXPECT_FALSE(probe.frames[1].key);
    fs::remove(file);
  }
}

TEST(H264EncoderTest, UnusableConfigurationsAreRefused) {
  // Each row breaks one value of a usable configuration: zero width, zero height, odd width, zero
  // bitrate, zero frame rate.
  const H264EncoderConfig bad[] = {
      {0, 240, 1000000, 30, false, 0, false},   {320, 0, 1000000, 30, false, 0, false},
      {321, 240, 1000000, 30, false, 0, false}, {320, 240, 0, 30, false, 0, false},
      {320, 240, 1000000, 0, false, 0, false},
  };
  for (const auto& c : bad) EXPECT_FALSE(H264Encoder::Create(c)) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace zrtc
