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

// An SPS NAL unit written bit by bit (emulation prevention included).
class SpsWriter {
 public:
  SpsWriter& U(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  SpsWriter& Ue(uint64_t v) {
    int bits = 0;
    while ((v + 1) >> (bits + 1)) ++bits;
    U(bits, 0);
    return U(bits + 1, v + 1);
  }
  SpsWriter& Se(int64_t v) { return Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  std::vector<uint8_t> Nal() {
    Bit(1);  // rbsp stop bit
    while (m_count % 8) Bit(0);
    std::vector<uint8_t> out = {0x67};
    int zeros = 0;
    for (uint8_t b : m_bytes) {
      if (zeros == 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void Bit(uint64_t b) {
    if (m_count % 8 == 0) m_bytes.push_back(0);
    m_bytes.back() |= static_cast<uint8_t>(b << (7 - m_count % 8));
    ++m_count;
  }
  std::vector<uint8_t> m_bytes;
  size_t m_count = 0;
};

// A high-profile 320x240 SPS whose first scaling list holds `deltas` (the
// list ends where its next scale becomes 0).
std::vector<uint8_t> SpsWithScalingDeltas(const std::vector<int64_t>& deltas) {
  SpsWriter w;
  w.U(8, 100).U(16, 40).Ue(0).Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 1);
  w.U(1, 1);
  for (int64_t d : deltas) w.Se(d);
  for (int i = 1; i < 8; ++i) w.U(1, 0);
  w.Ue(0).Ue(2).Ue(1).U(1, 0).Ue(19).Ue(14).U(1, 1).U(1, 1).U(1, 0).U(1, 0);
  return w.Nal();
}

// A scaling list's steps (delta_scale) lie in -128..127: a received SPS with
// one outside is refused, also where its step would overflow an int.
TEST(H264SpsFields, ScalingListStepsOutsideTheirRangeAreRefused) {
  struct Case {
    const char* name;
    std::vector<int64_t> deltas;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no step", {-8}, true},
      {"127, then back to 0", {127, 121}, true},
      {"-128, then back to 0", {-128, 120}, true},
      {"128", {128, 120}, false},
      {"-129", {-129, 121}, false},
      {"the largest code a reader takes", {2147483647}, false},
      {"its negative", {-2147483647}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> sps = SpsWithScalingDeltas(c.deltas);
    const auto size = ReadSpsSize(sps.data(), sps.size());
    ASSERT_EQ(c.accepted, size.has_value());
    if (size) {
      EXPECT_EQ(320, size->width);
      EXPECT_EQ(240, size->height);
    }
  }
}

}  // namespace
}  // namespace beamora::testing
