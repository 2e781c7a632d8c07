/*
 * Tests the focus crop at three levels: RoiCrop, which places a rectangle around a face and
 * decides when it may move; RoiCropApi, which picks a face, holds it when it vanishes and smooths
 * the shown rectangle; and FaceFocusFilterStream, which applies layout, selection and subscription
 * to frames in a stream chain. All three levels are driven without real pixels. The crop objects
 * remember earlier frames, so the order and number of calls inside a test are part of what it
 * checks, and table cases start with new objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/face_focus_filter_stream.h"
#include "marl/video/stream/roi_crop.h"
#include "marl/video/stream/roi_crop_api.h"
#include "recording_node.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::FocusMode;
using marl::video::VideoFrame;

VideoFrame Frame(int width, int height) {
  VideoFrame frame;
  frame.width = width;
  frame.height = height;
  return frame;
}

FocusRoi Roi(int x, int y, int w, int h) { return FocusRoi{x, y, w, h, 1, 0, 0}; }

// Position and size, unlike ScreenRect, which has edges: Rect {560, 0, 720, 720} is the same area
// as ScreenRect {560, 0, 1280, 720}.
struct Rect {
  int x, y, w, h;
};

void ExpectRect(const FocusRoi& got, Rect want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.width, want.w);
  EXPECT_EQ(got.height, want.h);
}

TEST(RoiCropApi, FirstFramesPlaceTheCropAroundTheLargestFaceWithTheDisplaysAspect) {
  struct Case {
    const char* name;
    int width, height, dispW, dispH;
    std::vector<FocusRoi> faces;
    bool square;
    Rect display;
  };
  // The crop takes the full height or width that the display's aspect allows and is then shifted
  // into the frame. Without a face it is centred: (1280 - 720) / 2 = 280. The 200x250 face has its
  // centre at x = 1000, so 640..1360 becomes 560..1280. In the portrait case the square flag
  // overrides the 640x360 display. The last face reaches x = 1600 and is cut to 1200..1280 before
  // it is used.
  const Case cases[] = {
      {"same aspect: the whole frame", 1280, 720, 640, 360, {Roi(560, 260, 160, 200)}, false, {0, 0, 1280, 720}},
      {"no face: a centred square", 1280, 720, 360, 360, {}, false, {280, 0, 720, 720}},
      {"largest face wins", 1280, 720, 360, 360, {Roi(20, 20, 50, 50), Roi(900, 200, 200, 250)}, false,
       {560, 0, 720, 720}},
      {"portrait square kept inside", 720, 1280, 640, 360, {Roi(300, 900, 120, 160)}, true, {0, 560, 720, 720}},
      {"face reaching outside is clipped first", 1280, 720, 360, 360, {Roi(1200, 300, 400, 200)}, false,
       {560, 0, 720, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoiCropApi api(1);
    FocusRoi selected{};
    FocusRoi display{};
    EXPECT_EQ(api.CalcuFocusRoi(Frame(c.width, c.height), c.dispW, c.dispH, c.faces, selected, display, c.square), 0);
    ExpectRect(display, c.display);
    // No face is still a success with a usable display rectangle; only the selected face stays all
    // zero.
    if (c.faces.empty()) {
      ExpectRect(selected, {0, 0, 0, 0});
    } else {
      EXPECT_GT(selected.width, 0);
      EXPECT_LE(selected.x + selected.width, c.width);
    }
  }
}

TEST(RoiCropApi, AVanishedFaceIsHeld124FramesThenTheWholeFrame) {
  RoiCropApi api(1);
  const VideoFrame frame = Frame(1280, 720);
  FocusRoi sel{};
  EXPECT_EQ(api.DetCropRoi(frame, {Roi(100, 100, 200, 220)}, sel), 0);
  // Each call without a face returns -1 yet fills in the last face. The 125th such call in a row
  // gives up and yields the whole frame.
  for (int i = 1; i <= 124; ++i) {
    FocusRoi held{};
    EXPECT_EQ(api.DetCropRoi(frame, {}, held), -1);
    ASSERT_EQ(held.x, 100) << i;
    ASSERT_EQ(held.width, 200) << i;
  }
  FocusRoi whole{};
  api.DetCropRoi(frame, {}, whole);
  ExpectRect(whole, {0, 0, 1280, 720});
}

TEST(RoiCrop, TheCropMovesOnlyAfterTheFaceStaysOutside13Checks) {
  RoiCrop crop(1);
  crop.DetResChanged(1280, 720);
  FocusRoi out{};
  FocusRoi face = Roi(560, 200, 160, 200);
  // The first face places the crop at once, without waiting for 13 checks: the centre is x = 640,
  // so the left edge is 640 - 360 = 280.
  ASSERT_EQ(crop.DetFinalCropedRoi(1280, 720, face, 360, 360, out, false), 0);
  ExpectRect(out, {280, 0, 720, 720});
  // Small moves inside the margin never move it.
  for (int dx : {10, -20, 30}) {
    FocusRoi moved = Roi(560 + dx, 200, 160, 200);
    crop.DetFinalCropedRoi(1280, 720, moved, 360, 360, out, false);
    ExpectRect(out, {280, 0, 720, 720});
  }
  // This face spans 1080..1240, beyond the crop's right edge at 1000. Twelve checks leave the crop
  // alone, and the thirteenth, after the loop, moves it. Centred it would start at 800, and the
  // frame's edge limits it to 560.
  for (int i = 0; i < 12; ++i) {
    FocusRoi away = Roi(1080, 200, 160, 200);
    crop.DetFinalCropedRoi(1280, 720, away, 360, 360, out, false);
    ASSERT_EQ(out.x, 280) << i;
  }
  FocusRoi away = Roi(1080, 200, 160, 200);
  crop.DetFinalCropedRoi(1280, 720, away, 360, 360, out, false);
  ExpectRect(out, {560, 0, 720, 720});
}

TEST(RoiCrop, ResolutionChangesRescaleOrResetTheCrop) {
  RoiCrop crop(1);
  crop.DetResChanged(1280, 720);
  FocusRoi out{};
  FocusRoi face = Roi(1000, 200, 160, 200);
  crop.DetFinalCropedRoi(1280, 720, face, 360, 360, out, false);
  ExpectRect(out, {560, 0, 720, 720});
  // The same 16:9 shape at half the size scales the crop along: 560 becomes 280 and 720 becomes
  // 360. The change to 720x720 alters the shape, so the old crop has no matching place and is
  // cleared.
  EXPECT_TRUE(crop.DetResChanged(640, 360));
  ExpectRect(crop.CropRoi(), {280, 0, 360, 360});
  // Repeating the current size is no change and returns false.
  EXPECT_FALSE(crop.DetResChanged(640, 360));
  EXPECT_TRUE(crop.DetResChanged(720, 720));
  ExpectRect(crop.CropRoi(), {0, 0, 0, 0});
  // The outside count is preset again: the next check moves the crop at once.
  FocusRoi next = Roi(300, 300, 100, 100);
  crop.DetFinalCropedRoi(720, 720, next, 360, 360, out, false);
  ExpectRect(out, {0, 0, 720, 720});
}

TEST(RoiCrop, InvalidInputLeavesTheOutputAlone) {
  RoiCrop crop(1);
  FocusRoi out = Roi(1, 2, 3, 4);
  // In order: a frame without width, a face left of the frame, a face without width, a face
  // starting at x = 1280, the first column outside, and a display without width. A caller can keep
  // using its previous rectangle after -1.
  for (auto [w, h, face, dw, dh] : {std::tuple{0, 720, Roi(0, 0, 10, 10), 640, 360},
                                   std::tuple{1280, 720, Roi(-1, 0, 10, 10), 640, 360},
                                   std::tuple{1280, 720, Roi(10, 10, 0, 10), 640, 360},
                                   std::tuple{1280, 720, Roi(1280, 10, 10, 10), 640, 360},
                                   std::tuple{1280, 720, Roi(10, 10, 10, 10), 0, 360}}) {
    EXPECT_EQ(crop.DetFinalCropedRoi(w, h, face, dw, dh, out, false), -1);
    ExpectRect(out, {1, 2, 3, 4});
  }
}

TEST(RoiCropApi, SmoothingStepsTowardAJumpingFaceEverySecondFrameKeepingTheAspect) {
  RoiCropApi api(1);
  const VideoFrame frame = Frame(1280, 720);
  FocusRoi sel{};
  FocusRoi display{};
  // Display 360x360: the crop is 720x720, placed around the face.
  api.CalcuFocusRoi(frame, 360, 360, {Roi(100, 200, 200, 250)}, sel, display, false);
  ExpectRect(display, {0, 0, 720, 720});
  // The face jumps right; after 13 outside checks the crop target jumps to
  // x = 560, and the shown rectangle walks there.
  std::vector<FocusRoi> shown;
  // The walk covers 560 pixels at no more than 14 a step, so it needs at least 40 steps, and with
  // a held frame after each that is about 80 calls. Together with the 13 checks before it starts,
  // 120 calls leave room to arrive.
  for (int i = 0; i < 120; ++i) {
    FocusRoi d{};
    api.CalcuFocusRoi(frame, 360, 360, {Roi(1000, 200, 200, 250)}, sel, d, false);
    shown.push_back(d);
  }
  int steps = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int dx = shown[i].x - shown[i - 1].x;
    // The rectangle may only move toward the face, never back.
    EXPECT_GE(dx, 0);
    EXPECT_LE(dx, 14);  // sy = 2: at most 2 x 7 pixels a step
    // Rounding may make the sides differ by a pixel, but not more.
    EXPECT_NEAR(shown[i].width, shown[i].height, 1);
    EXPECT_LE(shown[i].x + shown[i].width, 1280);
    if (dx != 0) {
      ++steps;
      // The last frame has no successor to compare with.
      if (i + 1 < shown.size()) {
        EXPECT_EQ(shown[i + 1].x, shown[i].x) << "a held frame follows a step, " << i;
      }
    }
  }
  EXPECT_GT(steps, 10);
  // The walk has to end exactly on the target and not merely near it.
  EXPECT_EQ(shown.back().x, 560);
}

class FaceFocusFilter : public ::testing::Test {
 protected:
  std::shared_ptr<VideoFrameMemoryPool> m_pool =
      std::make_shared<VideoFrameMemoryPool>(std::vector<MemLevelConfig>{{1 << 22, 2, 2}});
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);

  struct Chain {
    std::shared_ptr<FaceFocusFilterStream> filter;
    std::shared_ptr<RecordingNode> out;
  };
  // Each call builds a filter with a recording node behind it. Both are started before a frame is
  // sent, and a new filter has no crop left over from an earlier case.
  Chain Make() {
    Chain chain{std::make_shared<FaceFocusFilterStream>(1, m_frames), std::make_shared<RecordingNode>(2, m_frames)};
    chain.filter->AddNextStream(chain.out);
    chain.filter->StartVideoStream();
    chain.out->StartVideoStream();
    return chain;
  }
};

// The face is given by its edges, as the filter receives it, not by position and size.
VideoFrame WithFace(int width, int height, marl::video::ScreenRect face, int flags = 0) {
  VideoFrame frame = Frame(width, height);
  frame.faceInfos.push_back({5, face, {}});
  frame.flags = flags;
  return frame;
}

TEST_F(FaceFocusFilter, LayoutsSelectionAndSwitchesDecideTheRectangleAndMode) {
  struct Case {
    const char* name;
    int layout;
    bool selected, faceFocus;
    std::pair<int, int> subscribe;
    int width, height;
    marl::video::ScreenRect face;
    int flags;
    FocusMode mode;
    marl::video::ScreenRect rect;
  };
  const marl::video::ScreenRect landscapeFace{1000, 200, 1200, 450};
  const marl::video::ScreenRect portraitFace{200, 900, 420, 1100};
  // The cases show which setting wins. The camera flag beats an enabled focus, and layouts 0 and 3
  // stay Default even when selected. Layouts 1 and 5 focus only when selected; otherwise a
  // portrait frame gets the Square mode and a landscape one stays whole. The small face, 100x150,
  // is not followed: the mode is still FaceFocus, but the rectangle is the centred square from 280
  // to 1000.
  const Case cases[] = {
      {"no subscription", 2, false, true, {0, 0}, 1280, 720, landscapeFace, 0, FocusMode::Default, {0, 0, 1280, 720}},
      {"layout 2 focus on", 2, false, true, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::FaceFocus,
       {560, 0, 1280, 720}},
      {"layout 7 focus off", 7, false, false, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::Default,
       {0, 0, 1280, 720}},
      {"layout 7 focus off portrait", 7, false, false, {640, 360}, 720, 1280, portraitFace, 0, FocusMode::Square,
       {0, 560, 720, 1280}},
      {"layout 1 unselected landscape", 1, false, true, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::Default,
       {0, 0, 1280, 720}},
      {"layout 1 unselected portrait", 1, false, true, {640, 360}, 720, 1280, portraitFace, 0, FocusMode::Square,
       {0, 560, 720, 1280}},
      {"layout 5 selected", 5, true, true, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::FaceFocus,
       {560, 0, 1280, 720}},
      {"layout 0", 0, true, true, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::Default, {0, 0, 1280, 720}},
      {"layout 3", 3, true, true, {360, 360}, 1280, 720, landscapeFace, 0, FocusMode::Default, {0, 0, 1280, 720}},
      {"camera mode flag", 2, false, true, {360, 360}, 1280, 720, landscapeFace, 1, FocusMode::Camera,
       {0, 0, 1280, 720}},
      {"small face ignored", 2, false, true, {360, 360}, 1280, 720, {1000, 200, 1100, 350}, 0, FocusMode::FaceFocus,
       {280, 0, 1000, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = Make();
    chain.filter->SetSubscribeInfo(c.subscribe);
    chain.filter->SetCurrentLayout(c.layout);
    chain.filter->SetSelected(c.selected);
    chain.filter->SetFaceFocusEnable(c.faceFocus);
    chain.filter->VideoFrameProcess(0, WithFace(c.width, c.height, c.face, c.flags));
    ASSERT_EQ(chain.out->Count(), 1u);
    const VideoFrame got = chain.out->Last();
    EXPECT_EQ(got.focusMode, c.mode);
    EXPECT_EQ(got.renderRect, c.rect);
    // The faces go on downstream in each mode, even when no crop uses them.
    EXPECT_EQ(got.faceInfos.size(), 1u);
  }
}

TEST_F(FaceFocusFilter, TheGrayPictureShrinksToTheSubscriptionAndEngineFramesPassAsTheyAre) {
  auto chain = Make();
  chain.filter->SetSubscribeInfo({640, 360});
  VideoFrame frame = Frame(1920, 1080);
  static uint8_t mask[4];
  // The array supplies an address for the descriptions; the test compares sizes and addresses, not
  // picture contents.
  frame.mask = {true, reinterpret_cast<long long>(mask), 4, 1920, 1080, 1920};
  frame.gray = {false, reinterpret_cast<long long>(mask), 1920 * 1080, 1920, 1080, 1920};
  chain.filter->VideoFrameProcess(0, frame);
  const VideoFrame got = chain.out->Last();
  EXPECT_EQ(got.gray.width, 640);
  EXPECT_EQ(got.gray.height, 360);
  EXPECT_EQ(got.gray.stride, 640);
  // 640 x 360 = 230400 bytes, one per pixel, with a stride equal to the new width.
  EXPECT_EQ(got.gray.dataLen, 230400);
  EXPECT_EQ(got.gray.data, frame.gray.data);

  VideoFrame engine = WithFace(1280, 720, {1000, 200, 1200, 450});
  engine.frameType = marl::video::FrameType::HardwareBuffer;
  chain.filter->SetCurrentLayout(2);
  chain.filter->SetFaceFocusEnable(true);
  chain.filter->VideoFrameProcess(0, engine);
  // Layout and focus switch are on, yet a hardware buffer frame has to arrive equal in all
  // compared fields, mode and rectangle included.
  EXPECT_EQ(chain.out->Last(), engine);
}

TEST_F(FaceFocusFilter, SettingsChangeWhileFramesFlow) {
  auto chain = Make();
  chain.filter->SetSubscribeInfo({360, 360});
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      // Runs through layouts 0 to 7 while the other settings change at different rhythms, so
      // frames meet many combinations.
      chain.filter->SetCurrentLayout(i % 8);
      chain.filter->SetSelected(i % 3 == 0);
      chain.filter->SetFaceFocusEnable(i % 2 == 0);
      chain.filter->SetSubscribeInfo(i % 5 == 0 ? std::pair{640, 360} : std::pair{360, 360});
    }
  });
  for (int i = 0; i < 500; ++i) {
    // x stays below 1000, so the 200-pixel face always ends inside the 1280-pixel frame.
    const int x = (i * 7) % 1000;
    chain.filter->VideoFrameProcess(0, WithFace(1280, 720, {x, 200, x + 200, 450}));
  }
  done.store(true);
  setter.join();
  // Read after the join, when neither thread changes anything. Which settings a frame met is up to
  // timing, so the checks ask only for a non-empty rectangle within the frame.
  for (const auto& frame : chain.out->Frames()) {
    EXPECT_GE(frame.renderRect.left, 0);
    EXPECT_LE(frame.renderRect.right, 1280);
    EXPECT_LT(frame.renderRect.left, frame.renderRect.right);
    EXPECT_LE(frame.renderRect.bottom, 720);
  }
}

}  // namespace
}  // namespace marl::business::talk::media::video
