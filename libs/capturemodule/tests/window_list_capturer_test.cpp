/*
 * Runs the window list capturer one cycle at a time against a fake desktop whose displays and
 * windows the tests change between cycles. Start chooses a strategy for the target, and each
 * Capture then fills a shared result with a code, the geometry and, when all goes well, a frame.
 * Many tests follow the hold-back: one cycle reports a change, the next ones answer -109 while a
 * counter runs down, and then frames flow again.
 */
#include <gtest/gtest.h>

#include "desktop_test_support.h"
#include "zxcapture/desktop/data_capturer_raw_impl.h"

namespace zrtc::zxcapture {
namespace {

using testing::Config;
using testing::Display;
using testing::FakeDesktop;
using testing::FakeWindowProvider;
using testing::Win;

class WindowListCapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_shared<FakeDesktop>();
    // Targets 1 and 2 are displays side by side, and 50 is a window at 100, 100 with a size of 400
    // by 300. The expected rectangles below follow from these numbers.
    desktop_->config = Config({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 3840, 1080)});
    desktop_->windows = {Win(50, 500, "Editor", "Doc", 0, 100, 100, 400, 300)};
    // The provider shares the desktop with the fixture, so a change made by a test is seen in the
    // next cycle.
    capturer_ = std::make_unique<DataCapturerRawMacImpl>(
        [d = desktop_] { return std::make_unique<FakeWindowProvider>(d); });
    result_ = std::make_unique<DataCapturerResult>();
  }

  VideoCaptureSourceInfo Info(int64_t target, int32_t frameRate = 30, bool delayEnable = true) {
    VideoCaptureSourceInfo info;
    info.sourceType = kCaptureSourceData;
    info.screen.target = target;
    info.format.frameRate = frameRate;
    info.screen.delayEnable = delayEnable;
    return info;
  }

  // One cycle as the timer runs it.
  int32_t Cycle() {
    // Clears what the previous cycle left, so stale values cannot pass for new ones. A cycle that
    // sets no code answers -2.
    result_->code = -2;
    result_->bufferValid = false;
    result_->screenInfo.rectValid = false;
    capturer_->Capture(result_);
    return result_->code;
  }

  // Runs cycles until one answers something other than -109; the count of -109s.
  int HeldBack() {
    // The cycle that ends the loop has already run, so its answer is in result_->code when this
    // returns. The cycle that reported the change is not counted: a counter of 15 gives 14 here.
    int n = 0;
    while (Cycle() == -109) ++n;
    return n;
  }

  std::shared_ptr<FakeDesktop> desktop_;
  std::unique_ptr<DataCapturerRawMacImpl> capturer_;
  std::unique_ptr<DataCapturerResult> result_;
};

TEST_F(WindowListCapturerTest, StartValidatesTheTarget) {
  EXPECT_EQ(capturer_->Start(Info(0)), -1);
  // 77 is neither a display nor a window, which is told apart from the missing target 0 by its own
  // code.
  EXPECT_EQ(capturer_->Start(Info(77)), -2);
  EXPECT_EQ(Cycle(), -1);  // a failed start leaves no strategy
  ASSERT_EQ(capturer_->Start(Info(2)), 0);
  // Style 2 is the capture of a display, style 1 that of a window.
  EXPECT_EQ(capturer_->style(), 2);
  ASSERT_EQ(capturer_->Start(Info(50)), 0);
  EXPECT_EQ(capturer_->style(), 1);
  capturer_->Stop();
  EXPECT_EQ(Cycle(), -1);
}

TEST_F(WindowListCapturerTest, DisplayFramesFlowWithTheSelection) {
  ASSERT_EQ(capturer_->Start(Info(1)), 0);
  EXPECT_EQ(Cycle(), 0);
  EXPECT_TRUE(result_->bufferValid);
  ASSERT_TRUE(result_->frame);
  EXPECT_EQ(result_->frame->size().width(), 1920);
  EXPECT_TRUE(result_->screenInfo.rectValid);
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.right, 1920);
  EXPECT_EQ(desktop_->lastImageWindows, (std::vector<uint64_t>{50}));
  EXPECT_EQ(desktop_->lastImageOptions, kImageBestResolution);
}

TEST_F(WindowListCapturerTest, ImageOptionFollowsTheLargestMode) {
  struct Case {
    int32_t maxWidth;
    int32_t options;
  };
  // Option 18 applies strictly between 3360 and 4480: 3361 and 4479 still get it, while the two
  // limits themselves and the wider 5120 get 10.
  for (const Case c : {Case{3840, 18}, Case{3361, 18}, Case{4479, 18}, Case{3360, 10}, Case{4480, 10},
                       Case{5120, 10}}) {
    desktop_->config = Config({Display(1, 0, 0, 1920, 1080, c.maxWidth)});
    ASSERT_EQ(capturer_->Start(Info(1)), 0);
    Cycle();
    EXPECT_EQ(desktop_->lastImageOptions, c.options) << c.maxWidth;
  }
}

TEST_F(WindowListCapturerTest, WindowClosedBetweenCyclesAnswers101) {
  ASSERT_EQ(capturer_->Start(Info(50)), 0);
  EXPECT_EQ(Cycle(), 0);
  desktop_->windows.clear();
  // Remembered so that the check below can show that no further image was requested once the
  // window was gone.
  const int images = desktop_->imageCount;
  EXPECT_EQ(Cycle(), -101);
  EXPECT_EQ(desktop_->imageCount, images);  // before composing
}

TEST_F(WindowListCapturerTest, FoundAgainHoldsFramesBackForHalfTheFrameRate) {
  desktop_->windows.push_back(Win(99, 999, "Desk", "bg", 0, 0, 0, 10, 10));
  desktop_->windows[0].onScreen = false;  // described but not listed
  ASSERT_EQ(capturer_->Start(Info(50, 30)), 0);
  EXPECT_EQ(Cycle(), -3020005);
  desktop_->windows[0].onScreen = true;
  EXPECT_EQ(Cycle(), -1020002);
  // Half of the frame rate: 30 / 2 = 15.
  EXPECT_EQ(capturer_->delayCounter(), 15);
  EXPECT_EQ(HeldBack(), 14);
  EXPECT_EQ(result_->code, 0);
}

TEST_F(WindowListCapturerTest, HoldBackIsSixAtLowFrameRates) {
  desktop_->windows.push_back(Win(99, 999, "Desk", "bg", 0, 0, 0, 10, 10));
  // 12 / 2 is 6, and rates of 0 and below get the same 6 instead of no hold-back or a negative
  // one.
  for (int32_t rate : {0, -5, 12}) {
    desktop_->windows[0].onScreen = false;
    ASSERT_EQ(capturer_->Start(Info(50, rate)), 0);
    Cycle();
    desktop_->windows[0].onScreen = true;
    EXPECT_EQ(Cycle(), -1020002);
    EXPECT_EQ(capturer_->delayCounter(), 6) << rate;
  }
}

TEST_F(WindowListCapturerTest, MoveWithDelayAnswers108ThenHoldsBack) {
  ASSERT_EQ(capturer_->Start(Info(50, 30, true)), 0);
  ASSERT_EQ(Cycle(), 0);
  desktop_->windows[0].x = 300;
  EXPECT_EQ(Cycle(), -108);
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.left, 300);  // the new geometry travels at once
  // Again 30 / 2 = 15, with the cycle that answered -108 as the first of them.
  EXPECT_EQ(HeldBack(), 14);
  EXPECT_EQ(result_->code, 0);
}

TEST_F(WindowListCapturerTest, MoveWithoutDelayContinuesAtOnce) {
  ASSERT_EQ(capturer_->Start(Info(50, 30, false)), 0);
  ASSERT_EQ(Cycle(), 0);
  desktop_->windows[0].x = 300;
  // With delayEnable off, the move neither reports -108 nor starts a hold-back; the frame and the
  // new position come in the same cycle.
  EXPECT_EQ(Cycle(), 0);
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.left, 300);
}

TEST_F(WindowListCapturerTest, WindowSetChangeHoldsBack) {
  ASSERT_EQ(capturer_->Start(Info(50, 20, true)), 0);
  ASSERT_EQ(Cycle(), 0);
  // The new window shares 500 and "Editor" with window 50, which itself does not move, so the
  // change lies in the set of windows alone.
  desktop_->windows.insert(desktop_->windows.begin(), Win(60, 500, "Editor", "", 0, 0, 0, 10, 10));
  EXPECT_EQ(Cycle(), -108);
  // 20 / 2 = 10 cycles, one of which was the -108.
  EXPECT_EQ(HeldBack(), 9);
}

TEST_F(WindowListCapturerTest, DesktopConfigurationChangeHoldsBack) {
  ASSERT_EQ(capturer_->Start(Info(1, 30)), 0);
  ASSERT_EQ(Cycle(), 0);
  desktop_->config = Config({Display(1, 0, 0, 1920, 1080)});  // a display was disconnected
  EXPECT_EQ(Cycle(), -3020007);
  EXPECT_FALSE(result_->bufferValid);
  // The next cycle selects afresh; the hold-back then runs down.
  EXPECT_EQ(HeldBack(), 14);
  EXPECT_EQ(result_->code, 0);
}

TEST_F(WindowListCapturerTest, MajorStrategyCodeEndsTheCycle) {
  ASSERT_EQ(capturer_->Start(Info(2)), 0);
  ASSERT_EQ(Cycle(), 0);
  desktop_->config = Config({Display(1, 0, 0, 1920, 1080)});
  // The selection step sees the missing display first.
  EXPECT_EQ(Cycle(), -3020007);
  // The configuration has not changed again since the last cycle, so this time the loss of target
  // display 2 itself is answered.
  EXPECT_EQ(Cycle(), -3030001);
}

TEST_F(WindowListCapturerTest, FailedImageAnswersMinus2ForThatCycle) {
  ASSERT_EQ(capturer_->Start(Info(1)), 0);
  desktop_->failImage = true;
  EXPECT_EQ(Cycle(), -2);
  desktop_->failImage = false;
  // The strategy survives a failed image: the next cycle delivers at once, without a new Start or
  // a hold-back.
  EXPECT_EQ(Cycle(), 0);
}

TEST_F(WindowListCapturerTest, NegativeClipInsetsCountAsZero) {
  ASSERT_EQ(capturer_->Start(Info(50)), 0);
  // The insets are left, top, right, bottom. The window spans 100 to 500 across, so left stays 100
  // rather than 95 and right stays 500 rather than 501, while the top moves from 100 to 110.
  result_->settings.clip = std::make_unique<DataCapturerClip>(DataCapturerClip{-5, 10, -1, 0});
  EXPECT_EQ(Cycle(), 0);
  EXPECT_FALSE(result_->settings.clip);  // taken
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.left, 100);
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.top, 110);
  EXPECT_EQ(result_->screenInfo.appRectInMonitor.right, 500);
}

TEST_F(WindowListCapturerTest, SettingsReachTheStrategyOnce) {
  // A second window, listed at first and then filtered out, so that the new selection can be seen
  // in the image.
  desktop_->windows.push_back(Win(60, 600, "Other", "o", 0, 0, 0, 10, 10));
  VideoCaptureSourceInfo info = Info(1);
  info.screen.filterWindow = true;
  ASSERT_EQ(capturer_->Start(info), 0);
  EXPECT_EQ(Cycle(), 0);
  EXPECT_EQ(desktop_->lastImageWindows, (std::vector<uint64_t>{50, 60}));
  // Handed over through the result; the capturer takes the list, so the pointer is empty after one
  // cycle and the setting is not applied twice.
  result_->settings.filterHandles = std::make_unique<std::vector<uint64_t>>(std::vector<uint64_t>{60});
  EXPECT_EQ(Cycle(), -108);  // the image used the previous selection; the window set changed
  EXPECT_FALSE(result_->settings.filterHandles);
  EXPECT_EQ(desktop_->lastImageWindows, (std::vector<uint64_t>{50, 60}));
  // The answer is left unchecked, as only the windows used for the image matter here: 60 is now
  // gone from them.
  Cycle();
  EXPECT_EQ(desktop_->lastImageWindows, (std::vector<uint64_t>{50}));
}

}  // namespace
}  // namespace zrtc::zxcapture
