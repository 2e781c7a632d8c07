// The unit reads picture sizes from sequence parameter sets ffmpeg's x264
// wrote, cropped ones and high-profile ones among them, and refuses cut ones.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rtp/h264_sps.h"
#include "beamora/testing/command.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/temp_dir.h"

namespace beamora::testing {
namespace {

using rtp::FindSpsSize;
using rtp::ReadSpsSize;

// The SPS NAL unit of one picture x264 encodes at `size` with `profile`.
std::vector<uint8_t> X264Sps(const TempDir& dir, const std::string& size, const std::string& profile,
                             const std::vector<std::string>& extra = {}) {
  const std::string out = (dir.path / (size + profile + ".h264")).string();
  std::vector<std::string> argv = {"ffmpeg", "-v",         "error", "-y",       "-f",       "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=30", "-frames:v", "1",     "-c:v", "libx264",
                                   "-profile:v", profile, "-pix_fmt", "yuv420p"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out);
  const auto run = RunCommand(argv, {}, std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0x1F) != 7) continue;
    size_t end = i + 3;
    while (end + 3 <= bytes.size() && !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] <= 1)) ++end;
    return {bytes.begin() + static_cast<long>(i) + 3, bytes.begin() + static_cast<long>(end)};
  }
  ADD_FAILURE() << "no SPS in " << out;
  return {};
}

TEST(H264SpsTest, SizesOfX264StreamsAndCutUnits) {
  BEAMORA_REQUIRE_FFMPEG();
  TempDir dir("h264_sps");
  struct Case {
    std::string size;
    std::string profile;
    std::vector<std::string> extra;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"1280x720", "baseline", {}, 1280, 720},
      {"320x180", "baseline", {}, 320, 180},               // cropped to 180 of 192 rows
      {"1920x1080", "high", {}, 1920, 1080},                // chroma format, cropping
      {"642x362", "high444", {"-pix_fmt", "yuv444p"}, 642, 362},  // crop units of 4:4:4
      {"640x360", "high", {"-flags", "+ildct+ilme", "-x264-params", "interlaced=1"}, 640, 360},  // field coding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size + " " + c.profile);
    const auto sps = X264Sps(dir, c.size, c.profile, c.extra);
    ASSERT_FALSE(sps.empty());
    auto size = ReadSpsSize(sps.data(), sps.size());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);

    // In an aggregate behind a PPS-sized unit, as a packetizer sends it.
    std::vector<uint8_t> stap = {24, 0, 2, 0x68, 0xce};
    stap.push_back(static_cast<uint8_t>(sps.size() >> 8));
    stap.push_back(static_cast<uint8_t>(sps.size()));
    stap.insert(stap.end(), sps.begin(), sps.end());
    auto found = FindSpsSize(stap.data(), stap.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->width, c.width);

    // Cut anywhere inside its fields: refused, never read past the end.
    for (size_t n = 0; n + 2 < sps.size(); ++n) {
      const std::vector<uint8_t> cut(sps.begin(), sps.begin() + static_cast<long>(n));
      if (auto partial = ReadSpsSize(cut.data(), cut.size())) {
        EXPECT_TRUE(partial->width == c.width && partial->height == c.height) << "cut at " << n;
      }
    }
    stap[6] = static_cast<uint8_t>(sps.size() + 1);  // longer than what is left
    EXPECT_FALSE(FindSpsSize(stap.data(), stap.size() - 1));
  }
  const uint8_t notSps[] = {0x65, 0x88, 0x84, 0x00};
  EXPECT_FALSE(ReadSpsSize(notSps, sizeof notSps));
  EXPECT_FALSE(FindSpsSize(nullptr, 0));
}

}  // namespace
}  // namespace beamora::testing
