// Screen, window and cursor capture against a real X server, through the
// exported interface only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "capture_test_support.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {
namespace {

using beamora::testing::CreateTestWindow;
using beamora::testing::CreateTestWindowInChild;
using beamora::testing::WindowOptions;
using testing::WaitFor;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  // 0xRRGGBB at (x, y).
  uint32_t At(int x, int y) const {
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
};

struct CursorSeen {
  int left, top, right, bottom, monitorWidth, hotX, hotY;
  bool shapeChanged;
  std::vector<uint8_t> data;
};

class CollectingSink final : public IVideoFrameDeliverySink {
 public:
  void OnFrameIncoming(const VideoDeliveryFrame& frame) override {
    Picture p;
    p.width = frame.GetWidth();
    p.height = frame.GetHeight();
    const uint8_t* data = frame.GetPlaneData(kPlanePacked);
    const int stride = frame.GetPlaneStride(kPlanePacked);
    if (!data || frame.GetFormat() != kVideoARGB) return;
    p.bgra.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
      std::memcpy(&p.bgra[static_cast<size_t>(y) * p.width * 4], data + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(p.width) * 4);
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::move(p);
    ++frames_;
  }
  void OnCursorInfoIncoming(const CursorDeliveryInfo& c) override {
    CursorSeen s{c.GetLeft(), c.GetTop(), c.GetRight(), c.GetBottom(), c.GetMonitorWidth(), c.GetHotSpotX(),
                 c.GetHotSpotY(), c.IsShapeChanged(), {}};
    if (c.GetData()) s.data.assign(c.GetData(), c.GetData() + c.GetDataSize());
    std::lock_guard<std::mutex> lock(mutex_);
    cursors_.push_back(std::move(s));
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  Picture last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  std::vector<CursorSeen> cursors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cursors_;
  }
  // Waits for a frame newer than the ones seen so far.
  bool WaitNewFrame() {
    const int seen = frames();
    return WaitFor([&] { return frames() > seen + 1; });
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  Picture last_;
  std::vector<CursorSeen> cursors_;
};

class RectEvents final : public IVideoCaptureSourceEventSink {
 public:
  void OnCaptureFailed() override { ++failed; }
  void OnCaptureResume() override { ++resumed; }
  void OnCapturePause() override { ++paused; }
  void OnCaptureMagFailed() override {}
  void OnCaptureRectChange(const VideoScreenInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back(info);
  }
  void OnWindowRectChangeToUI(const VideoScreenInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    toUi.push_back({info, std::chrono::steady_clock::now()});
  }
  std::atomic<int> failed{0}, resumed{0}, paused{0};
  std::mutex mutex;
  std::vector<VideoScreenInfo> changes;
  std::vector<std::pair<VideoScreenInfo, std::chrono::steady_clock::time_point>> toUi;
  size_t ChangeCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return changes.size();
  }
  size_t UiCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return toUi.size();
  }
};

class ScreenCaptureXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    server_ = beamora::testing::XvfbServer::Start(&error).release();
    if (!server_) {
      skipReason_ = new std::string(error);
    } else {
      beamora::os::X11Connection::SetDisplayName(server_->display_name());
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + (skipReason_ ? *skipReason_ : std::string()));
    ASSERT_EQ(IVideoCaptureSource::CreateDataCapturerInstance(source_), 0);
    source_->ConnectToDeliverySink(&sink_);
  }
  void TearDown() override {
    if (source_) {
      source_->Stop();
      source_->DisconnectToDeliverySink(&sink_);
      IVideoCaptureSource::DestroyInstance(source_);
    }
  }

  const std::string& display() const { return server_->display_name(); }

  static VideoCaptureSourceInfo Info(int64_t target) {
    VideoCaptureSourceInfo info;
    info.sourceType = kCaptureSourceData;
    info.format.rawType = kVideoARGB;
    info.format.frameRate = 30;
    info.screen.target = target;
    info.screen.delayEnable = false;
    info.screen.cursorSplit = true;
    return info;
  }

  static beamora::testing::XvfbServer* server_;
  static std::string* skipReason_;
  IVideoCaptureSource* source_ = nullptr;
  CollectingSink sink_;
  RectEvents events_;
};

beamora::testing::XvfbServer* ScreenCaptureXvfbTest::server_ = nullptr;
std::string* ScreenCaptureXvfbTest::skipReason_ = nullptr;

WindowOptions Options(const std::string& name, int x, int y, int w, int h, std::array<uint32_t, 4> colours) {
  WindowOptions s;
  s.name = name;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.quadrant_rgb = colours;
  return s;
}

TEST_F(ScreenCaptureXvfbTest, PatternWindowIsCapturedExactlyEvenWhenCovered) {
  auto target = CreateTestWindow(display(), Options("pattern", 100, 100, 200, 150, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}));
  ASSERT_TRUE(target);
  // Another program's window in front of the target's top-left quarter.
  auto cover = CreateTestWindowInChild(display(), Options("cover", 120, 110, 60, 40, {0xffff00, 0xffff00, 0xffff00, 0xffff00}));
  ASSERT_TRUE(cover);
  ASSERT_EQ(source_->Start(Info(static_cast<int64_t>(target->id())), &events_), 0);
  ASSERT_TRUE(sink_.WaitNewFrame());
  const Picture p = sink_.last();
  ASSERT_EQ(p.width, 200);
  ASSERT_EQ(p.height, 150);
  EXPECT_EQ(p.At(5, 5), 0xff0000u);
  EXPECT_EQ(p.At(40, 20), 0xff0000u);  // under the cover
  EXPECT_EQ(p.At(195, 5), 0x00ff00u);
  EXPECT_EQ(p.At(5, 145), 0x0000ffu);
  EXPECT_EQ(p.At(195, 145), 0xffffffu);
  EXPECT_EQ(p.At(99, 74), 0xff0000u);
  EXPECT_EQ(p.At(100, 75), 0xffffffu);
}

TEST_F(ScreenCaptureXvfbTest, DisplayCaptureLeavesOutFilteredWindows) {
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  ASSERT_FALSE(monitors.empty());
  auto own = CreateTestWindow(display(), Options("own", 10, 10, 100, 100, {0xff0000, 0xff0000, 0xff0000, 0xff0000}));
  auto hidden = CreateTestWindowInChild(display(), Options("hidden", 200, 10, 100, 100, {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00}));
  auto kept = CreateTestWindowInChild(display(), Options("kept", 400, 10, 100, 100, {0x0000ff, 0x0000ff, 0x0000ff, 0x0000ff}));
  ASSERT_TRUE(own && hidden && kept);
  void* notNecessary[] = {reinterpret_cast<void*>(static_cast<uintptr_t>(hidden->id()))};
  source_->SetNotNecessaryHandles(notNecessary, 1);
  VideoCaptureSourceInfo info = Info(monitors.front().id);
  info.screen.filterWindow = true;
  info.screen.monitorFilterSelfProcess = true;
  ASSERT_EQ(source_->Start(info, &events_), 0);
  source_->SetNotNecessaryHandles(notNecessary, 1);
  ASSERT_TRUE(sink_.WaitNewFrame());
  ASSERT_TRUE(sink_.WaitNewFrame());
  const Picture p = sink_.last();
  ASSERT_EQ(p.width, monitors.front().width);
  EXPECT_EQ(p.At(450, 50), 0x0000ffu);
  EXPECT_EQ(p.At(50, 50), 0x000000u);   // own process
  EXPECT_EQ(p.At(250, 50), 0x000000u);  // not necessary
}

TEST_F(ScreenCaptureXvfbTest, UnmapPausesAndMapResumes) {
  auto target = CreateTestWindow(display(), Options("pausing", 50, 50, 120, 80, {0xff0000, 0xff0000, 0xff0000, 0xff0000}));
  // A desktop is never empty: another program's window stays on screen.
  auto other = CreateTestWindowInChild(display(), Options("other", 600, 400, 50, 50, {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00}));
  ASSERT_TRUE(target && other);
  ASSERT_EQ(source_->Start(Info(static_cast<int64_t>(target->id())), &events_), 0);
  ASSERT_TRUE(sink_.WaitNewFrame());
  ASSERT_TRUE(target->Unmap());
  EXPECT_TRUE(WaitFor([&] { return events_.paused.load() == 1; }));
  const int frames = sink_.frames();
  EXPECT_TRUE(testing::StaysFalse([&] { return sink_.frames() > frames + 1; }, std::chrono::milliseconds(150)));
  ASSERT_TRUE(target->Map());
  EXPECT_TRUE(WaitFor([&] { return events_.resumed.load() == 1; }));
  EXPECT_TRUE(sink_.WaitNewFrame());
  EXPECT_EQ(events_.failed.load(), 0);
}

TEST_F(ScreenCaptureXvfbTest, MoveReportsAtOnceAndOnceDebouncedToTheUi) {
  auto target = CreateTestWindow(display(), Options("moving", 50, 50, 120, 80, {0xff0000, 0xff0000, 0xff0000, 0xff0000}));
  ASSERT_TRUE(target);
  ASSERT_EQ(source_->Start(Info(static_cast<int64_t>(target->id())), &events_), 0);
  ASSERT_TRUE(WaitFor([&] { return events_.UiCount() == 1; }));
  const size_t before = events_.ChangeCount();
  ASSERT_TRUE(target->Move(300, 200));
  EXPECT_TRUE(WaitFor([&] { return events_.ChangeCount() > before; }, std::chrono::milliseconds(150)));
  ASSERT_TRUE(target->Move(320, 210));
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return events_.UiCount() >= 2; }));
  EXPECT_TRUE(testing::StaysFalse([&] { return events_.UiCount() > 2; }, std::chrono::milliseconds(500)));
  std::lock_guard<std::mutex> lock(events_.mutex);
  ASSERT_EQ(events_.toUi.size(), 2u);
  EXPECT_EQ(events_.toUi[1].first.appRect.left, 320);
  EXPECT_EQ(events_.toUi[1].first.appRect.top, 210);
  EXPECT_GE(events_.toUi[1].second - moved, std::chrono::milliseconds(150));
  EXPECT_EQ(events_.changes.back().appRectInMonitor.left, 320);
}

TEST_F(ScreenCaptureXvfbTest, CursorPositionAndShapeAreDelivered) {
  auto target = CreateTestWindow(display(), Options("pointer", 100, 100, 300, 200, {0x808080, 0x808080, 0x808080, 0x808080}));
  ASSERT_TRUE(target);
  ASSERT_TRUE(beamora::testing::WarpPointer(display(), 150, 160));
  ASSERT_EQ(source_->Start(Info(static_cast<int64_t>(target->id())), &events_), 0);
  ASSERT_TRUE(WaitFor([&] { return !sink_.cursors().empty(); }));
  CursorSeen c = sink_.cursors().back();
  EXPECT_EQ(c.left + c.hotX, 50);
  EXPECT_EQ(c.top + c.hotY + 0, 60);
  EXPECT_EQ(c.monitorWidth, 300);
  beamora::testing::CursorImage shape;
  shape.width = 12;
  shape.height = 10;
  shape.hot_x = 2;
  shape.hot_y = 3;
  ASSERT_TRUE(target->SetCursor(shape));
  ASSERT_TRUE(beamora::testing::WarpPointer(display(), 200, 220));
  EXPECT_TRUE(WaitFor([&] {
    for (const CursorSeen& s : sink_.cursors())
      if (s.shapeChanged && s.right - s.left == 12 && s.hotX == 2 && s.hotY == 3) return true;
    return false;
  }));
  c = sink_.cursors().back();
  EXPECT_EQ(c.left, 100 - 2);
  EXPECT_EQ(c.top, 120 - 3);
}


TEST_F(ScreenCaptureXvfbTest, HardwareDisplayStreamDeliversMappedFrames) {
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  auto window = CreateTestWindow(display(), Options("stream", 40, 30, 80, 60, {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00}));
  ASSERT_TRUE(window);
  testing::LogCollector logs;
  VideoCaptureSourceInfo info = Info(monitors.front().id);
  info.format.hardware = true;
  ASSERT_EQ(source_->Start(info, &events_), 0);
  EXPECT_EQ(logs.Count("VideoHWCaptureSourceSwitcher start hardware backend failed"), 0);
  ASSERT_TRUE(sink_.WaitNewFrame());
  const Picture p = sink_.last();
  ASSERT_EQ(p.width, monitors.front().width);
  EXPECT_EQ(p.At(60, 50), 0x00ff00u);
  // The display's area is reported once.
  EXPECT_TRUE(WaitFor([&] { return events_.UiCount() == 1; }));
  EXPECT_EQ(source_->SetFilterHandles(nullptr, 0), -1);
  EXPECT_EQ(source_->UpdateCaptureFrameRate(15), 0);
  EXPECT_TRUE(sink_.WaitNewFrame());
}

TEST_F(ScreenCaptureXvfbTest, DisabledStreamBackendFallsBackToTheWindowList) {
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  auto window = CreateTestWindowInChild(display(), Options("desk", 0, 0, 50, 50, {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00}));
  ASSERT_TRUE(window);
  struct Case {
    const char* value;
    int failures;
  };
  for (const Case c : {Case{"0", 1}, Case{"00", 0}, Case{"false", 0}}) {
    setenv("HWCAPTURE_ENABLE_SCK", c.value, 1);
    testing::LogCollector logs;
    VideoCaptureSourceInfo info = Info(monitors.front().id);
    info.format.hardware = true;
    ASSERT_EQ(source_->Start(info, &events_), 0) << c.value;
    EXPECT_EQ(logs.Count("VideoHWCaptureSourceSwitcher start hardware backend failed"), c.failures) << c.value;
    EXPECT_TRUE(sink_.WaitNewFrame()) << c.value;
    source_->Stop();
  }
  unsetenv("HWCAPTURE_ENABLE_SCK");
}

TEST_F(ScreenCaptureXvfbTest, VanishedWindowEndsTheCaptureNotTheProcess) {
  auto target = CreateTestWindowInChild(display(), Options("vanishing", 50, 50, 120, 80, {0xff0000, 0xff0000, 0xff0000, 0xff0000}));
  ASSERT_TRUE(target);
  testing::LogCollector logs;
  ASSERT_EQ(source_->Start(Info(static_cast<int64_t>(target->id())), &events_), 0);
  ASSERT_TRUE(sink_.WaitNewFrame());
  ASSERT_TRUE(target->Destroy());
  // A lost window ends the start; it is not a major failure of the source.
  EXPECT_TRUE(WaitFor([&] { return logs.Count("Delivery Capture Failed, Failed Reason=-101") > 0; }));
  EXPECT_EQ(events_.failed.load(), 0);
  const int frames = sink_.frames();
  EXPECT_TRUE(testing::StaysFalse([&] { return sink_.frames() != frames; }, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace zrtc::zxcapture
