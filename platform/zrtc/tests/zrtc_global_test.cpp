#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/exports.h"
#include "zrtc/global.h"
#include "zrtc/video_caps.h"
#include "zrtc/video_engine.h"

namespace zrtc {
namespace {

std::vector<std::pair<int32_t, std::string>> g_lines;

void Collect(int32_t level, const char* text, int32_t length) { g_lines.emplace_back(level, std::string(text, length)); }

TEST(GlobalTest, LogLinesReachTheCallbackUntilItIsRemoved) {
  g_lines.clear();
  Global::SetLogCallback(&Collect);
  Global::Log(3, "abcdef", 3);
  Global::Log(1, "", 0);
  Global::SetLogCallback(nullptr);
  Global::Log(4, "gone", 4);
  EXPECT_EQ(g_lines, (std::vector<std::pair<int32_t, std::string>>{{3, "abc"}, {1, ""}}));
}

TEST(GlobalTest, InitAndCleanupPairUp) {
  EXPECT_FALSE(Global::IsInitialized());
  EXPECT_EQ(Global::Init(), 0);
  EXPECT_EQ(Global::Init(), 0);
  EXPECT_EQ(Global::Cleanup(), 0);
  EXPECT_TRUE(Global::IsInitialized());
  EXPECT_EQ(Global::Cleanup(), 0);
  EXPECT_FALSE(Global::IsInitialized());
  EXPECT_EQ(Global::Cleanup(), 0);  // one too many changes nothing
  EXPECT_EQ(Global::Init(), 0);
  EXPECT_TRUE(Global::IsInitialized());
  EXPECT_EQ(Global::Cleanup(), 0);
}

// Everything libzrtc.so exports lies under the engine's or the RTP stack's
// namespace: the codec libraries and the SRTP library stay inside.
TEST(GlobalTest, TheSharedLibraryExportsOnlyEngineAndRtpNames) {
  const std::regex ours(R"(^((typeinfo|typeinfo name|vtable) for )?(zrtc|rtp)::)");
  std::vector<std::string> foreign;
  int ourCount = 0;
  for (const auto& symbol : beamora::testing::ExportedSymbols(ZRTC_LIBRARY)) {
    if (std::regex_search(symbol.name, ours)) {
      ++ourCount;
    } else {
      foreign.push_back(symbol.name);
    }
  }
  EXPECT_GT(ourCount, 0);
  EXPECT_TRUE(foreign.empty()) << foreign.size() << " foreign, first: " << (foreign.empty() ? "" : foreign.front());
}

TEST(VideoCapsTest, SoftwareH264UpToFullHd) {
  struct Case {
    int32_t width, height, fps, codec, yuv444;
    bool supported;
  };
  const Case cases[] = {
      {1920, 1080, 30, kCodecH264, 0, true},  {1280, 720, 30, kCodecH264, 0, true},
      {640, 360, 15, kCodecH264, 0, true},    {3840, 2160, 30, kCodecH264, 0, false},
      {1920, 1080, 60, kCodecH264, 0, false}, {1920, 1200, 30, kCodecH264, 0, false},
      {1920, 1080, 30, kCodecH264, 1, false}, {1920, 1080, 30, kCodecH265, 0, false},
      {3840, 2160, 30, kCodecH265, 0, false}, {0, 0, 30, kCodecH264, 0, false},
  };
  auto* caps = IVideoCapsAdaptor::GetInstance();
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps, IVideoCapsAdaptor::GetInstance());
  for (const auto& c : cases) {
    EXPECT_EQ(caps->IsSupported(c.width, c.height, c.fps, c.codec, c.yuv444), c.supported)
        << c.width << "x" << c.height << "@" << c.fps << " codec " << c.codec << " yuv444 " << c.yuv444;
  }
}

}  // namespace
}  // namespace zrtc
