#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/exports.h"
#include "zrtc/audio_engine.h"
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

// The video and audio libraries loaded into one process with this program
// share the one libzrtc.so: the engine state a library sets up is the state
// every other user of the engine sees.
TEST(GlobalTest, VideoAndAudioLibrariesShareOneGlobal) {
  struct Library {
    void* handle;
    // Kept loaded after dlclose: their static objects stay reachable for the leak check.
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library() {
      if (handle != nullptr) dlclose(handle);
    }
  };
  const Library video(MARLVIDEO_LIBRARY), audio(MARLAUDIO_LIBRARY);
  ASSERT_NE(video.handle, nullptr) << dlerror();
  ASSERT_NE(audio.handle, nullptr) << dlerror();
  int copies = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* count) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        *static_cast<int*>(count) += name.size() >= 10 && name.compare(name.size() - 10, 10, "libzrtc.so") == 0;
        return 0;
      },
      &copies);
  EXPECT_EQ(copies, 1);
  // What the video library binds to is this program's engine.
  using Call = int32_t (*)();
  auto videoInit = reinterpret_cast<Call>(dlsym(video.handle, "_ZN4zrtc6Global4InitEv"));
  auto videoCleanup = reinterpret_cast<Call>(dlsym(video.handle, "_ZN4zrtc6Global7CleanupEv"));
  ASSERT_NE(videoInit, nullptr);
  ASSERT_NE(videoCleanup, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(videoInit), reinterpret_cast<void*>(&Global::Init));
  // The audio library, once it uses the engine, binds to the same one.
  if (void* audioInit = dlsym(audio.handle, "_ZN4zrtc6Global4InitEv")) {
    EXPECT_EQ(audioInit, reinterpret_cast<void*>(&Global::Init));
  }
  ASSERT_FALSE(Global::IsInitialized());
  ASSERT_EQ(videoInit(), 0);
  EXPECT_TRUE(Global::IsInitialized());
  IAudioEngine* engine = nullptr;
  ASSERT_EQ(IAudioEngine::CreateInstance(&engine, {}), 0);
  ASSERT_NE(engine, nullptr);
  // The audio engine's count keeps the state after the video side's cleanup.
  EXPECT_EQ(videoCleanup(), 0);
  EXPECT_TRUE(Global::IsInitialized());
  IAudioEngine::DestroyInstance(engine);
  EXPECT_FALSE(Global::IsInitialized());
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
