// The local camera through the effects end to end: the real module with the
// test plug-ins in this program's efx/ folder, a synthetic camera streamed to
// an AVC session of a talk, and the "invert" effect of the "direct_out" group
// switched on and off while frames flow. What the session sends is decoded
// by ffmpeg and judged by its filters.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "acceptance_support.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"

namespace marl::video {
namespace {

using namespace std::chrono_literals;
using marl::base::threading::ScopedSignalConnection;
using marlvideo_test::OnLogic;

constexpr int kTalk = 7;
constexpr const char* kCamera = marlvideo_test::kSyntheticCamera;
constexpr const char* kConfig = R"([{"name": "direct_out", "max_frame_rate": 30,
  "modules": [{"name": "invert", "lib_name": "efx_invert", "enable": false}]}])";

class marlvideo_acceptance_effects : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_FFMPEG();
    ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    ASSERT_TRUE(marlvideo_test::AddSyntheticCamera());
    marl::entry2::Entry2::Create();
    std::atomic<int> started{0};
    marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return started != 0; }));
    ASSERT_EQ(started, 900200);
    video = marl::base::module::ModuleManager::GetInstance()->Get<Video>();
  }

  void TearDown() override {
    data = ScopedSignalConnection();
    if (video) OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Video); });
    video.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
    marlvideo_test::RemoveSyntheticCamera();
  }

  // Waits until `more` further pictures left the session; the index of the
  // last one sent then.
  int SendMore(int more) {
    const int before = sent.accessUnits;
    EXPECT_TRUE(beamora::testing::WaitUntil([&] { return sent.accessUnits >= before + more; }, 20s))
        << sent.accessUnits << " pictures";
    return sent.accessUnits - 1;
  }

  std::shared_ptr<Video> video;
  marlvideo_test::Sent sent;
  ScopedSignalConnection data;
};

TEST_F(marlvideo_acceptance_effects, InvertSwitchedOnAndOffWhileTheCameraStreams) {
  const auto key = marlvideo_test::RandomKey();
  data = marlvideo_test::Record(*video, kTalk, VideoType::Video, sent);
  OnLogic([&] { video->InitEfxConfig(kConfig); });
  EXPECT_TRUE(OnLogic([&] { return video->IsEffectSupport("invert", "invert"); }));
  OnLogic([&] { video->CreateAvcSession(kTalk, VideoType::Video, marlvideo_test::KeyedCastInfo(key)); });
  OnLogic([&] { video->StartVideoSession(kTalk, MediaDirection::Send); });
  OnLogic([&] { video->StartCameraCapture(kCamera, {640, 480, 30}); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return video->IsCameraCaptureStarted(kCamera); }); }));
  ASSERT_EQ(OnLogic([&] { return video->StartCameraStream(kTalk, kCamera); }), "Camera=synthetic0,Use=Stream,TalkId=7");

  // About a second of the camera as it is, then the effect on, then off.
  const int plain = SendMore(30);
  OnLogic([&] { video->LocalSetEffectEnable("invert", true); });
  const int inverted = SendMore(40);
  OnLogic([&] { video->LocalSetEffectEnable("invert", false); });
  const int restored = SendMore(40);
  OnLogic([&] { video->StopCameraStream(kTalk, kCamera); });
  OnLogic([&] { video->StopCameraCapture(kCamera); });
  data = ScopedSignalConnection();

  beamora::testing::TempDir dir("marlvideo_efx_acceptance");
  const auto packets = sent.Packets();
  const int units = marlvideo_test::AccessUnits(packets);
  ASSERT_GT(units, restored);
  const std::string h264 = (dir.path / "camera.h264").string();
  const auto probe = marlvideo_test::ReceiveWithFfmpeg(packets, key, units, dir.path, h264);
  EXPECT_EQ(probe.stream, "h264,640,480," + std::to_string(units) + "\n");
  ASSERT_TRUE(probe.FirstIsKey()) << probe.framesOutput;

  // Each quarter of the camera's pattern, away from its moving bar: before
  // the switch the pattern's colours; while the effect runs the picture
  // ffmpeg's negation makes of the plain one; after it the colours again.
  for (const auto& q : marlvideo_test::CameraPatternQuarters()) {
    SCOPED_TRACE("quarter at " + std::to_string(q.x) + "," + std::to_string(q.y) + ", switched on after picture " +
                 std::to_string(plain) + ", off after " + std::to_string(inverted));
    const auto before = marlvideo_test::RegionAverage(h264, plain, q.x, q.y, 240, 80);
    EXPECT_NEAR(before.y, q.colour.y, 8);
    EXPECT_NEAR(before.u, q.colour.u, 8);
    EXPECT_NEAR(before.v, q.colour.v, 8);
    const auto reference = marlvideo_test::RegionAverage(h264, plain, q.x, q.y, 240, 80, "lutyuv=y=negval,");
    const auto during = marlvideo_test::RegionAverage(h264, inverted, q.x, q.y, 240, 80);
    EXPECT_NEAR(during.y, reference.y, 6);
    EXPECT_NEAR(during.u, before.u, 6);
    EXPECT_NEAR(during.v, before.v, 6);
    const auto after = marlvideo_test::RegionAverage(h264, restored, q.x, q.y, 240, 80);
    EXPECT_NEAR(after.y, q.colour.y, 8);
  }
}

}  // namespace
}  // namespace marl::video
