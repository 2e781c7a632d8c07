// The video AI module's nameplate sessions: face regions of a talk's local
// frames from the real detector or the frames' own faces, the stored regions
// between detections, and the face search's cadence.

#include <gtest/gtest.h>

#include <filesystem>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/video_ai/session.h"
#include "video_ai_test_support.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::LogCapture;
using marl::video::VideoFrame;
using namespace std::chrono_literals;

TEST_F(VideoAiSessionTest, TheRealDetectorFindsThePortraitAndTheFramesBetweenReuseIt) {
  if (!std::filesystem::exists(beamora::testing::PackagedPicturePath("astronaut.png"))) {
    BEAMORA_FIXTURE_UNAVAILABLE("no packaged portrait (python3-skimage)");
  }
  ASSERT_TRUE(m_ai.FindSession(kTalk)->HasFaceDetect()) << "the built-in detector over the packaged cascade";
  const auto picture = beamora::testing::PastedPortrait(beamora::testing::LoadPackagedPicture("astronaut.png"));
  LogCapture log;
  RoiEntry first{};
  for (int i = 0; i < 8; ++i) {
    auto frame = Pooled(&picture);
    ASSERT_TRUE(frame);
    m_ai.FaceDetect(kTalk, *frame, false, true);
    const RoiResult* rois = Rois(*frame);
    ASSERT_EQ(rois->count, 1) << "frame " << i;
    if (i == 0) first = rois->entries[0];
    EXPECT_EQ(rois->entries[0], first) << "frame " << i;
    const VideoFrame faced = m_ai.SetFaceInfo(kTalk, *frame, false);
    ASSERT_EQ(faced.faceInfos.size(), 1u);
    EXPECT_EQ(faced.faceInfos[0].faceId, first.faceId);
    EXPECT_EQ(faced.faceInfos[0].faceRoi,
              (marl::video::ScreenRect{first.x, first.y, first.x + first.width, first.y + first.height}));
  }
  // The portrait's face sits in the pasted picture's upper middle.
  EXPECT_GT(first.x, 300 + 200);
  EXPECT_LT(first.x + first.width, 300 + 600);
  EXPECT_GT(first.faceId, 0);
  EXPECT_EQ(log.Count("SetLocalRois: [roi_result.roi_num 1]"), 2) << "frames 1 and 5 detect";
}

// Which of the detector and the frame's own faces fills the regions, and the
// bounds every region keeps.
TEST_F(VideoAiSessionTest, TheFlagsChooseTheSourceAndRegionsKeepToTheFrameAndTheRecord) {
  struct Case {
    const char* name;
    bool useFrameFaces;
    bool detect;
    int capacity;
    int detectorCalls;
    std::vector<RoiEntry> expected;
  };
  const std::vector<RoiEntry> scripted = {{10, 10, 100, 100, 1}, {1200, 600, 200, 200, 2}, {2000, 10, 50, 50, 3}};
  const std::vector<RoiEntry> fromFrame = {{0, 20, 90, 200, 5}, {640, 0, 100, 100, 6}};
  const Case cases[] = {
      {"detector", false, true, 10, 1, {{10, 10, 100, 100, 1}, {1200, 600, 80, 120, 2}}},
      {"detector within capacity 1", false, true, 1, 1, {{10, 10, 100, 100, 1}}},
      {"frame faces", true, true, 10, 0, fromFrame},
      {"frame faces, detection off", false, false, 10, 0, fromFrame},
      {"frame faces within capacity 1", true, false, 1, 0, {fromFrame[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_ai.DestroySession(kTalk);
    m_ai.CreateSession(kTalk);
    auto detect = std::make_shared<ScriptedDetect>();
    detect->faces = scripted;
    m_ai.FindSession(kTalk)->SetEffects(detect, nullptr);
    auto frame = Pooled();
    // The first face reaches left of the frame; the second is empty.
    frame->faceInfos = {{5, {-10, 20, 90, 220}, {}}, {7, {300, 300, 300, 400}, {}}, {6, {640, 0, 740, 100}, {}}};
    Rois(*frame)->capacity = c.capacity;
    // A frame without a region result between them advances nothing.
    for (int i = 0; i < 3; ++i) m_ai.FaceDetect(kTalk, VideoFrame{}, c.useFrameFaces, c.detect);
    m_ai.FaceDetect(kTalk, *frame, c.useFrameFaces, c.detect);
    EXPECT_EQ(detect->calls, c.detectorCalls);
    const RoiResult* rois = Rois(*frame);
    EXPECT_EQ(std::vector<RoiEntry>(rois->entries, rois->entries + rois->count), c.expected);
    // The three frames after it get the stored regions, then a pass again.
    for (int i = 0; i < 4; ++i) {
      auto next = Pooled();
      Rois(*next)->capacity = c.capacity;
      m_ai.FaceDetect(kTalk, *next, c.useFrameFaces, c.detect);
      EXPECT_EQ(std::vector<RoiEntry>(Rois(*next)->entries, Rois(*next)->entries + Rois(*next)->count),
                i < 3 || c.detectorCalls > 0 ? c.expected : std::vector<RoiEntry>{})
          << "frame " << i + 2;
    }
    EXPECT_EQ(detect->calls, 2 * c.detectorCalls);
  }
}

TEST_F(VideoAiSessionTest, TheSearchStartsAtFrame109AndEvery120FramesOnlyWithNameplatesOn) {
  auto detect = std::make_shared<ScriptedDetect>();
  detect->faces = {{10, 10, 100, 100, 1}};
  m_ai.FindSession(kTalk)->SetEffects(detect, nullptr);
  LogCapture log;
  const auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      auto frame = Pooled();
      m_ai.FaceDetect(kTalk, *frame, false, true);
    }
  };
  run(240);
  m_ai.DestroySession(kTalk);
  EXPECT_EQ(log.Count("RequestFaceInfo"), 0) << "nameplates off";

  m_profile->SetNamePlateEnable(true);
  m_ai.CreateSession(kTalk);
  m_ai.FindSession(kTalk)->SetEffects(detect, nullptr);
  run(108);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return log.Contains("RequestFaceInfo"); }, 200ms));
  run(1);
  // Without an account module the search asks nobody.
  EXPECT_TRUE(log.WaitFor("account ptr is Null"));
  EXPECT_TRUE(log.Contains("ePlateCutter is nullptr"));
  run(119);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return log.Count("account ptr is Null") > 1; }, 200ms));
  run(1);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return log.Count("account ptr is Null") == 2; }));
}

}  // namespace
}  // namespace marl::business::talk::media::video
