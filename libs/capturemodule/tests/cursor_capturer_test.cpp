#include <gtest/gtest.h>

#include <memory>

#include "zxcapture/desktop/cursor_capturer_raw_impl.h"

namespace zrtc::zxcapture {
namespace {

struct FakePointer {
  int x = 0;
  int y = 0;
  int version = 1;  // a new value is a new cursor image
  int width = 16;
  int height = 16;
  int hotX = 4;
  int hotY = 4;
  bool reportPosition = true;
  int shapeCalls = 0;
};

class FakeCursorMonitor final : public DesktopCursorMonitor {
 public:
  explicit FakeCursorMonitor(std::shared_ptr<FakePointer> p) : p_(std::move(p)) {}
  void Init(webrtc::MouseCursorMonitor::Callback* callback, webrtc::MouseCursorMonitor::Mode mode) override {
    callback_ = callback;
    EXPECT_EQ(mode, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
  }
  void CaptureCursorPosition(int32_t ox, int32_t oy) override {
    if (p_->reportPosition) callback_->OnMouseCursorPosition(webrtc::DesktopVector(p_->x - ox, p_->y - oy));
  }
  void CaptureCursorShape(float scale) override {
    EXPECT_EQ(scale, 1.0f);
    ++p_->shapeCalls;
    if (p_->version == taken_) return;
    taken_ = p_->version;
    auto* frame = new webrtc::BasicDesktopFrame(webrtc::DesktopSize(p_->width, p_->height));
    frame->data()[0] = static_cast<uint8_t>(p_->version);
    callback_->OnMouseCursor(new webrtc::MouseCursor(frame, webrtc::DesktopVector(p_->hotX, p_->hotY)));
  }

 private:
  std::shared_ptr<FakePointer> p_;
  webrtc::MouseCursorMonitor::Callback* callback_ = nullptr;
  int taken_ = 0;
};

class CursorCapturerTest : public ::testing::Test {
 protected:
  CursorCapturerTest()
      : pointer_(std::make_shared<FakePointer>()),
        capturer_([p = pointer_] { return std::make_unique<FakeCursorMonitor>(p); }),
        result_(std::make_unique<CursorCapturerResult>()) {}

  int32_t Capture() {
    EXPECT_EQ(capturer_.Capture(result_), 0);
    return result_->code;
  }

  std::shared_ptr<FakePointer> pointer_;
  CursorCapturerRawMacImpl capturer_;
  std::unique_ptr<CursorCapturerResult> result_;
};

TEST_F(CursorCapturerTest, RefusesBeforeStartAndBeforeTheWindowRect) {
  EXPECT_EQ(Capture(), -801);
  capturer_.Start();
  EXPECT_EQ(Capture(), -802);
}

TEST_F(CursorCapturerTest, PositionIsRelativeToTheWindowAndTheImageArrivesEveryFifthCall) {
  capturer_.Start();
  capturer_.SetWindowRect(webrtc::DesktopRect::MakeLTRB(100, 200, 900, 800));
  pointer_->x = 150;
  pointer_->y = 260;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Capture(), -804) << i;
  ASSERT_EQ(Capture(), 0);
  EXPECT_TRUE(result_->shapeChanged);
  EXPECT_EQ(result_->referenceWidth, 800);
  EXPECT_EQ(result_->referenceHeight, 600);
  EXPECT_EQ(result_->hotSpotX, 4);
  EXPECT_EQ(result_->hotSpotY, 4);
  ASSERT_TRUE(result_->image);
  EXPECT_EQ(result_->image->top_left().x(), 46);
  EXPECT_EQ(result_->image->top_left().y(), 56);
  EXPECT_TRUE(result_->visible);
  EXPECT_EQ(Capture(), 0);
  EXPECT_FALSE(result_->shapeChanged);
  EXPECT_EQ(pointer_->shapeCalls, 1);
}

TEST_F(CursorCapturerTest, ShapeChangeBetweenFetchesIsReportedAtTheNextFifthCall) {
  capturer_.Start();
  capturer_.SetWindowRect(webrtc::DesktopRect::MakeLTRB(0, 0, 100, 100));
  for (int i = 0; i < 5; ++i) Capture();
  pointer_->version = 2;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Capture(), 0);
    EXPECT_FALSE(result_->shapeChanged);
    EXPECT_EQ(result_->image->data()[0], 1);
  }
  EXPECT_EQ(Capture(), 0);
  EXPECT_TRUE(result_->shapeChanged);
  EXPECT_EQ(result_->image->data()[0], 2);
}

TEST_F(CursorCapturerTest, NoNotificationDuringTheCallAnswers803) {
  capturer_.Start();
  capturer_.SetWindowRect(webrtc::DesktopRect::MakeLTRB(0, 0, 100, 100));
  for (int i = 0; i < 5; ++i) Capture();
  pointer_->reportPosition = false;
  EXPECT_EQ(Capture(), -803);
}

TEST_F(CursorCapturerTest, StopKeepsTheImageAndARestartReportsItAgain) {
  capturer_.Start();
  capturer_.SetWindowRect(webrtc::DesktopRect::MakeLTRB(0, 0, 100, 100));
  for (int i = 0; i < 5; ++i) Capture();
  capturer_.Stop();
  EXPECT_EQ(Capture(), -801);
  capturer_.Start();
  // The pacing count is not reset: the image comes within five calls.
  int changed = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Capture(), 0);
    changed += result_->shapeChanged ? 1 : 0;
  }
  EXPECT_EQ(changed, 1);
}

TEST_F(CursorCapturerTest, EventCounterWrapsToOne) {
  capturer_.Start();
  capturer_.SetWindowRect(webrtc::DesktopRect::MakeLTRB(0, 0, 100, 100));
  capturer_.SetEventCounterForTesting(0xFFFFFE);
  Capture();
  EXPECT_EQ(capturer_.eventCounter(), 1u);
}

}  // namespace
}  // namespace zrtc::zxcapture
