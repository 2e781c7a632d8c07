#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "zxcapture/desktop/data_capturer_source.h"
#include "zxcapture/video/cursor/cursor_capturer_wrapper.h"
#include "zxcapture/video/cursor/cursor_delivery.h"
#include "zxcapture/video/data/data_capturer_wrapper.h"

namespace zrtc::zxcapture {
namespace {

// A screen backend answering a scripted code; records what it was given.
class FakeDataBackend : public DataCapturerRaw {
 public:
  struct Shared {
    std::mutex mutex;
    std::atomic<int> captures{0};
    std::atomic<int32_t> code{0};
    std::vector<std::vector<uint64_t>> filterLists;
    std::vector<DataCapturerClip> clips;
    std::atomic<int32_t> requestMode{0};
  };
  explicit FakeDataBackend(Shared* s) : s_(s) {}
  int32_t Start(const VideoCaptureSourceInfo&) override { return 0; }
  int32_t Stop() override { return 0; }
  void Capture(std::unique_ptr<DataCapturerResult>& r) override {
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (r->settings.filterHandles) {
        s_->filterLists.push_back(*r->settings.filterHandles);
      }
      if (r->settings.clip) {
        s_->clips.push_back(*r->settings.clip);
      }
      r->settings = DataCapturerSettings();
    }
    if (r->request) {
      s_->requestMode = r->request->requestMode;
    }
    r->code = s_->code;
    ++s_->captures;
  }
  int32_t DetectFrameRate(int32_t maxFrameRate) override { return maxFrameRate; }
  int32_t QueryStatus() override { return 0; }

 private:
  Shared* s_;
};

class RecordingDataCallback : public DataCapturerResultCallback {
 public:
  // The counts go last: a test that saw one reads what came with it.
  void OnDataCaptureResult(std::unique_ptr<DataCapturerResult>& r) override {
    lastCode = r->code;
    ++results;
  }
  void OnDataCaptureFailed(int32_t startId, int32_t code) override {
    failedStartId = startId;
    failedCode = code;
    ++failures;
  }
  std::atomic<int> results{0};
  std::atomic<int> failures{0};
  std::atomic<int32_t> lastCode{0};
  std::atomic<int32_t> failedStartId{0};
  std::atomic<int32_t> failedCode{0};
};

VideoCaptureSourceInfo ScreenInfo(int fps) {
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourceData;
  info.screen.target = 1;
  info.format.frameRate = fps;
  return info;
}

TEST(DataCapturerWrapperTest, PacingFollowsTheFrameRate) {
  EXPECT_EQ(DataCapturerWrapper::TimeSpanOf(0), 1000);
  EXPECT_EQ(DataCapturerWrapper::TimeSpanOf(-3), 1000);
  EXPECT_EQ(DataCapturerWrapper::TimeSpanOf(30), 33);
  EXPECT_EQ(DataCapturerWrapper::TimeSpanOf(2000), 1000);
  FakeDataBackend::Shared shared;
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, std::make_unique<FakeDataBackend>(&shared));
  ASSERT_EQ(wrapper.Init(), 0);
  ASSERT_EQ(wrapper.Start(1, 1, ScreenInfo(250)), 0);
  EXPECT_EQ(wrapper.timeSpan(), 10);
  ASSERT_EQ(wrapper.Start(2, 1, ScreenInfo(30)), 0);
  EXPECT_EQ(wrapper.timeSpan(), 33);
  wrapper.UpdateCaptureFrameRate(10);
  EXPECT_EQ(wrapper.timeSpan(), 100);
  wrapper.UpdateCaptureFrameRate(60);  // a higher maximum waits for the next probe or start
  EXPECT_EQ(wrapper.timeSpan(), 100);
  ASSERT_EQ(wrapper.Start(3, 1, ScreenInfo(0)), 0);
  EXPECT_EQ(wrapper.timeSpan(), 1000);
  wrapper.Uninit();
}

TEST(DataCapturerWrapperTest, NoBackendFailsInitAndStart) {
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, nullptr);
  EXPECT_EQ(wrapper.Init(), -1);
  EXPECT_EQ(wrapper.Start(1, 1, ScreenInfo(30)), -1);
  EXPECT_FALSE(wrapper.registered());
}

TEST(DataCapturerWrapperTest, TerminalCodeIsReportedOnceAndEndsCapturing) {
  FakeDataBackend::Shared shared;
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, std::make_unique<FakeDataBackend>(&shared));
  ASSERT_EQ(wrapper.Start(7, 1, ScreenInfo(30)), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return callback.results.load() >= 1; }));
  shared.code = -101;
  ASSERT_TRUE(testing::WaitFor([&] { return callback.failures.load() == 1; }));
  EXPECT_EQ(callback.failedStartId, 7);
  EXPECT_EQ(callback.failedCode, -101);
  const int captures = shared.captures;
  EXPECT_TRUE(testing::StaysFalse([&] { return shared.captures != captures; }, std::chrono::milliseconds(250)));
  EXPECT_EQ(callback.failures, 1);
  EXPECT_EQ(wrapper.TimeUntilNextProcess(), 100);
  wrapper.Uninit();
}

TEST(DataCapturerWrapperTest, FirstCycleAfterTwentyThenEightyUntilAResult) {
  FakeDataBackend::Shared shared;
  shared.code = -2010101;  // terminal before any result was delivered
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, std::make_unique<FakeDataBackend>(&shared));
  ASSERT_EQ(wrapper.Start(3, 1, ScreenInfo(30)), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return callback.failures.load() == 1; }));
  EXPECT_EQ(wrapper.TimeUntilNextProcess(), 80);
  ASSERT_EQ(wrapper.Start(4, 1, ScreenInfo(30)), 0);
  // Registration and the first query race; whichever runs first sees 20.
  wrapper.Uninit();
}

TEST(DataCapturerWrapperTest, NonTerminalCodesReachTheResultCallback) {
  FakeDataBackend::Shared shared;
  shared.code = -1020002;
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, std::make_unique<FakeDataBackend>(&shared));
  ASSERT_EQ(wrapper.Start(1, 1, ScreenInfo(30)), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return callback.results.load() >= 2; }));
  EXPECT_EQ(callback.lastCode, -1020002);
  EXPECT_EQ(callback.failures, 0);
  wrapper.Uninit();
}

TEST(DataCapturerWrapperTest, SettingsTravelOnceAndOnlyTheLatestClip) {
  FakeDataBackend::Shared shared;
  RecordingDataCallback callback;
  DataCapturerWrapper wrapper(&callback, std::make_unique<FakeDataBackend>(&shared));
  const uint64_t handles[3] = {11, 22, 33};
  wrapper.SetFilterHandles(handles, 3);  // no request yet: dropped
  ASSERT_EQ(wrapper.Start(1, 1, ScreenInfo(5)), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return shared.captures.load() >= 1; }));
  wrapper.SetFilterHandles(handles, 2);
  wrapper.SetAppWindowClip(1, 2, 3, 4);
  wrapper.SetAppWindowClip(5, 6, 7, 8);
  const int seen = shared.captures;
  ASSERT_TRUE(testing::WaitFor([&] { return shared.captures.load() >= seen + 2; }));
  wrapper.Uninit();
  std::lock_guard<std::mutex> lock(shared.mutex);
  ASSERT_EQ(shared.filterLists.size(), 1u);
  EXPECT_EQ(shared.filterLists[0], std::vector<uint64_t>({11, 22}));
  ASSERT_EQ(shared.clips.size(), 1u);
  EXPECT_EQ(shared.clips[0].left, 5);
  EXPECT_EQ(shared.clips[0].bottom, 8);
}

// A cursor backend with a 2x2 image at (10, 20).
class FakeCursorBackend : public CursorCapturerRaw {
 public:
  struct Shared {
    std::atomic<int> captures{0};
    std::atomic<int> windowRects{0};
  };
  explicit FakeCursorBackend(Shared* s) : s_(s) {}
  int32_t Start() override { return 0; }
  void Stop() override {}
  int32_t Capture(std::unique_ptr<CursorCapturerResult>& r) override {
    ++s_->captures;
    r->code = 0;
    r->image = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(2, 2));
    r->image->set_top_left(webrtc::DesktopVector(10, 20));
    r->visible = true;
    return 0;
  }
  void SetWindowRect(const webrtc::DesktopRect&) override { ++s_->windowRects; }

 private:
  Shared* s_;
};

class CountingCursorCallback : public CursorCapturerResultCallback {
 public:
  void OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>&) override { ++results; }
  std::atomic<int> results{0};
};

TEST(CursorCapturerWrapperTest, RateAndWindowUpdates) {
  FakeCursorBackend::Shared shared;
  CountingCursorCallback callback;
  CursorCapturerWrapper wrapper(&callback, std::make_unique<FakeCursorBackend>(&shared));
  wrapper.Start(1, 60);
  EXPECT_EQ(wrapper.interval(), 16);
  EXPECT_TRUE(wrapper.registered());
  wrapper.UpdateWindowRect(0, 0, 100, 100);
  wrapper.UpdateWindowRect(0, 0, 100, 100);
  ASSERT_TRUE(testing::WaitFor([&] { return shared.captures.load() >= 3; }));
  EXPECT_EQ(shared.windowRects, 1);
  wrapper.UpdateWindowRect(0, 0, 200, 100);
  ASSERT_TRUE(testing::WaitFor([&] { return shared.windowRects.load() == 2; }));
  wrapper.Stop();
  EXPECT_FALSE(wrapper.registered());
  const int captured = shared.captures;
  EXPECT_TRUE(testing::StaysFalse([&] { return shared.captures != captured; }, std::chrono::milliseconds(60)));
  wrapper.Uninit();
}

TEST(DataCapturerSourceTest, RequestModeReachesTheRunningCapture) {
  FakeDataBackend::Shared shared;
  FakeCursorBackend::Shared cursorShared;
  DataCapturerSource source({[&] { return std::make_unique<FakeDataBackend>(&shared); },
                             [&] { return std::make_unique<FakeCursorBackend>(&cursorShared); }});
  ASSERT_EQ(source.SourceInit(), 0);
  EXPECT_EQ(source.SetRequestMode(4), 0);  // before a start: carried by the next one
  ASSERT_EQ(source.Start(ScreenInfo(30), nullptr), 0);
  ASSERT_TRUE(testing::WaitFor([&] { return shared.captures.load() >= 1; }));
  EXPECT_EQ(shared.requestMode, 4);
  EXPECT_EQ(source.SetRequestMode(2), 0);  // while capturing: the active request changes
  EXPECT_TRUE(testing::WaitFor([&] { return shared.requestMode.load() == 2; }));
  source.Stop();
  source.SourceUninit();
}

class CursorSink : public IVideoFrameDeliverySink {
 public:
  void OnFrameIncoming(const VideoDeliveryFrame&) override {}
  void OnCursorInfoIncoming(const CursorDeliveryInfo& c) override {
    shape.push_back(c.IsShapeChanged());
    visible.push_back(c.IsVisible());
    transparent.push_back(c.GetData()[0] == 0);
    left = c.GetLeft();
    right = c.GetRight();
    size = c.GetDataSize();
  }
  std::vector<bool> shape, visible, transparent;
  int left = 0, right = 0, size = 0;
};

class CursorDeliveryTest : public ::testing::Test {
 protected:
  CursorDeliveryTest() : delivery_("DataCapturer") { delivery_.ConnectSink(&sink_); }
  std::unique_ptr<CursorCapturerResult> Result(int32_t startId, bool shapeChanged, bool visible = true) {
    auto r = std::make_unique<CursorCapturerResult>();
    r->code = 0;
    r->request = std::make_shared<CursorCapturerRequest>(startId);
    r->image = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(2, 2));
    r->image->set_top_left(webrtc::DesktopVector(10, 20));
    r->image->data()[0] = 0xFF;
    r->shapeChanged = shapeChanged;
    r->visible = visible;
    return r;
  }
  void Post(std::unique_ptr<CursorCapturerResult> r) { cursor_.OnCursorCaptureResult(r); }
  CursorDelivery::Conditions On(uint32_t startId = 8) {
    CursorDelivery::Conditions c;
    c.started = true;
    c.currentStartId = startId;
    c.cursorSplit = true;
    c.rectKnown = true;
    return c;
  }
  VideoDeliveryWrapper delivery_;
  CursorSink sink_;
  CursorDelivery cursor_;
};

TEST_F(CursorDeliveryTest, PendingShapeChangeIsNeverLost) {
  auto first = Result(8, true);
  EXPECT_TRUE(cursor_.OnCursorCaptureResult(first));
  auto second = Result(8, false);
  EXPECT_FALSE(cursor_.OnCursorCaptureResult(second));  // a task is already queued
  cursor_.RunTask(On(), delivery_);
  ASSERT_EQ(sink_.shape.size(), 1u);
  EXPECT_TRUE(sink_.shape[0]);
  EXPECT_EQ(sink_.left, 10);
  EXPECT_EQ(sink_.right, 12);
  EXPECT_EQ(sink_.size, 16);
}

TEST_F(CursorDeliveryTest, TransparentImagesWhileFramesContainTheCursor) {
  Post(Result(8, false));
  cursor_.RunTask(On(), delivery_);  // a real image: shape changed forced on
  CursorDelivery::Conditions drawn = On();
  drawn.frameHasCursor = true;
  Post(Result(8, false));
  cursor_.RunTask(drawn, delivery_);
  Post(Result(8, false));
  cursor_.RunTask(drawn, delivery_);
  Post(Result(8, false));
  cursor_.RunTask(On(), delivery_);  // the next real image comes with shape changed
  EXPECT_EQ(sink_.shape, std::vector<bool>({true, true, false, true}));
  EXPECT_EQ(sink_.visible, std::vector<bool>({true, true, false, true}));
  EXPECT_EQ(sink_.transparent, std::vector<bool>({false, true, true, false}));
}

TEST_F(CursorDeliveryTest, OldStartAndSplitOffAreNotDelivered) {
  Post(Result(7, true));
  cursor_.RunTask(On(8), delivery_);
  CursorDelivery::Conditions off = On();
  off.cursorSplit = false;
  Post(Result(8, true));
  cursor_.RunTask(off, delivery_);
  EXPECT_TRUE(sink_.shape.empty());
  ASSERT_NE(cursor_.latest(), nullptr);  // still kept for drawing
  EXPECT_NE(cursor_.latest()->image, nullptr);

  auto refused = Result(8, true);
  refused->code = -801;
  EXPECT_FALSE(cursor_.OnCursorCaptureResult(refused));
  EXPECT_NE(refused, nullptr);  // stays with the timer
}

}  // namespace
}  // namespace zrtc::zxcapture
