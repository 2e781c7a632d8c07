#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "h264_encoder.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// A moving rectangle over a gradient, with moving chroma.
void Pattern(int w, int h, int n, std::vector<uint8_t>& frame) {
  frame.assign(static_cast<size_t>(w * h * 3 / 2), 0);
  uint8_t* y = frame.data();
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      bool box = c >= n * 4 % w && c < n * 4 % w + w / 4 && r >= h / 3 && r < h / 3 + h / 4;
      y[r * w + c] = box ? 235 : static_cast<uint8_t>(16 + (r + c) % 200);
    }
  }
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  for (int i = 0; i < w * h / 4; ++i) {
    u[i] = static_cast<uint8_t>(128 + (i + n) % 40);
    v[i] = static_cast<uint8_t>(100 + (i / 7 + n) % 50);
  }
}

std::string Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kFfprobe, "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = beamora::testing::RunCommand(argv, {}, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

// What the encoder writes is H.264 that an independent decoder reads: the
// codec, the size and every frame, the first one and the forced one key
// frames.
TEST(H264EncoderTest, AnIndependentDecoderReadsTheStream) {
  if (access(kFfprobe, X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffprobe is missing (scripts/setup installs ffmpeg)");
  struct Case {
    int width, height;
    bool screen;
  };
  const Case cases[] = {{320, 240, true}, {640, 360, false}};
  for (const auto& c : cases) {
    auto encoder = H264Encoder::Create({c.width, c.height, 1000000, 30.0f, c.screen, 0, false});
    ASSERT_TRUE(encoder);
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
      if (unit.empty()) continue;
      idr.push_back(isIdr);
      out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
      ++written;
    }
    out.close();
    ASSERT_EQ(written, frames);
    EXPECT_TRUE(idr[0]);
    EXPECT_TRUE(idr[20]);
    EXPECT_FALSE(idr[1]);
    const std::string stream = Probe({"-select_streams", "v:0", "-count_frames", "-show_entries",
                                      "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
                                      file.string()});
    EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=" + std::to_string(c.width)), std::string::npos) << stream;
    EXPECT_NE(stream.find("height=" + std::to_string(c.height)), std::string::npos) << stream;
    EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(frames)), std::string::npos) << stream;
    const std::string keys =
        Probe({"-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of", "csv=p=0", file.string()});
    std::istringstream lines(keys);
    std::vector<std::string> flags;
    for (std::string line; std::getline(lines, line);) flags.push_back(line);
    ASSERT_EQ(flags.size(), static_cast<size_t>(frames)) << keys;
    EXPECT_EQ(flags[0], "1");
    EXPECT_EQ(flags[20], "1");
    EXPECT_EQ(flags[1], "0");
    fs::remove(file);
  }
}

TEST(H264EncoderTest, UnusableConfigurationsAreRefused) {
  const H264EncoderConfig bad[] = {
      {0, 240, 1000000, 30, false, 0, false},   {320, 0, 1000000, 30, false, 0, false},
      {321, 240, 1000000, 30, false, 0, false}, {320, 240, 0, 30, false, 0, false},
      {320, 240, 1000000, 0, false, 0, false},
  };
  for (const auto& c : bad) EXPECT_FALSE(H264Encoder::Create(c)) << c.width << "x" << c.height;
}

}  // namespace
}  // namespace zrtc
