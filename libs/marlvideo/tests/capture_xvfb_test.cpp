// The share road through VideoInput with the real capture module on a private
// X server: pattern windows, moves, resizes, unmapping, cursors and a large
// display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "capture_harness.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/video/capture/cursor_net_data.h"

namespace marlvideo_test {
namespace {

using beamora::testing::CreateTestWindow;
using beamora::testing::CreateTestWindowInChild;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::WindowOptions;
using marl::client_api::test::ThreadOf;
using marl::video::VideoType;

// Upper bound for every WaitUntil in these tests; the StaysFalse checks use their own, much
// shorter spans.
constexpr std::chrono::milliseconds kLimit{8000};

WindowOptions Pattern(int x, int y, int w, int h) {
  WindowOptions o;
  o.name = "shared pattern";
  o.x = x;
  o.y = y;
  o.width = w;
  o.height = h;
  // The order is top left, top right, bottom left, bottom right, split at half the width and
  // height. A 200x150 window is therefore red up to (99, 74) and white from (100, 75).
  o.quadrant_rgb = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  return o;
}

// 0xRRGGBB of a captured BGRA frame at (x, y).
uint32_t Pixel(const InputRecorder::Frame& f, int x, int y) {
  // Rows are stepped by the plane's stride, not by width * 4, because a row may carry padding. The
  // at() call throws if the pixel's first byte lies outside the plane.
  const int stride = f.frame.planes.at(0).stride;
  const uint8_t* p = &f.firstPlane.at(static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Each test starts from a private X server, creates its windows there, then calls Share, which
// builds the input and starts the capture. The recorder sees what the input publishes, while the
// harness's engine records what was sent on, so the two are waited for separately.
class CaptureXvfbTest : public ::testing::Test {
 public:
  // Runs once in SetUp, and again in a test that needs another screen size. The overwriting setenv
  // makes displays opened later go to the new server.
  void StartServer(int width, int height) {
    beamora::testing::XvfbServer::Options options;
    options.width = width;
    options.height = height;
    std::string error;
    server = beamora::testing::XvfbServer::Start(options, &error);
    if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
    // The capture module opens its displays by $DISPLAY.
    setenv("DISPLAY", server->display_name().c_str(), 1);
  }
  void SetUp() override {
    StartServer(1280, 720);
    const std::filesystem::path picture = MARLVIDEO_PAUSE_PICTURE;
    // The assets path is shared by the whole process, so the old value is kept here and TearDown
    // puts it back.
    savedAssets = marl::base::filesystem::GetAppAssetsPath().GetUtf8String();
    // The first parent_path drops the file name and the other four drop folders:
    // root/a/b/c/d/picture gives root. Moving the picture to another depth needs a matching change
    // here.
    marl::base::filesystem::SetAppAssetsPath(
        picture.parent_path().parent_path().parent_path().parent_path().parent_path().string());
  }
  void TearDown() override {
    // Still null when a test ended before it called Share.
    if (input) {
      // The capture is stopped through OnLogic, the same way Share started it, and before the
      // input is released.
      harness.OnLogic([&] { input->StopCapture(); });
      input.reset();
    }
    // Work still queued after the input is gone runs out here, while the recorder and the server
    // are still alive.
    harness.DrainExecutors();
    marl::base::filesystem::SetAppAssetsPath(savedAssets);
  }
  // Shares `handle` (a window or a monitor) with forwarding on.
  void Share(long long handle, int width, int height, int rate, bool cursorSplit = false) {
    input = harness.MakeInput(8, VideoType::Share, 21);
    // Attached before the capture starts, so that the first signals are recorded too.
    recorder.Attach(*input);
    input->SetCursorConfig(width, height, false, 1);
    input->StartForward();
    marl::video::ShareWindow window;
    window.handle = handle;
    window.screenWidth = width;
    window.screenHeight = height;
    window.maxSampleRate = rate;
    harness.OnLogic([&] { input->StartShareCapture(window, cursorSplit); });
  }
  bool WaitFrames(size_t more) {
    // Counts from the moment of the call: with 5 frames already seen, WaitFrames(2) waits for the
    // seventh. Earlier frames never satisfy it.
    const size_t seen = recorder.FrameCount();
    return WaitUntil([&] { return recorder.FrameCount() >= seen + more; }, kLimit);
  }
  size_t Sent() { return harness.engines.Last()->CountOf("SendVideoFrame"); }

  // Members are destroyed in reverse order, so the server declared first outlives the harness and
  // the input. The recorder goes before the input, but TearDown has released the input by then.
  std::unique_ptr<beamora::testing::XvfbServer> server;
  std::string savedAssets;
  CaptureHarness harness;
  std::shared_ptr<video::VideoInput> input;
  InputRecorder recorder;
};

TEST_F(CaptureXvfbTest, SharedPatternWindowReachesTheEngineWithItsPixels) {
  auto window = CreateTestWindow(server->display_name(), Pattern(100, 80, 200, 150));
  ASSERT_TRUE(window);
  Share(static_cast<long long>(window->id()), 200, 150, 15);
  ASSERT_TRUE(WaitFrames(2));
  const auto f = recorder.Get(&InputRecorder::frames).back();
  // Fatal on a mismatch, since the pixel positions below hold only for this size.
  ASSERT_EQ(f.frame.width, 200);
  ASSERT_EQ(f.frame.height, 150);
  EXPECT_EQ(f.frame.format, marl::video::PixelFormat::Rgb32);
  // The level sits in the low four bits of the frame id, hence the mask.
  EXPECT_EQ(f.frame.frameId & 0xF, video::kExternalFrameLevel) << "the share path copies nothing";
  EXPECT_EQ(Pixel(f, 5, 5), 0xff0000u);
  EXPECT_EQ(Pixel(f, 195, 5), 0x00ff00u);
  EXPECT_EQ(Pixel(f, 5, 145), 0x0000ffu);
  EXPECT_EQ(Pixel(f, 195, 145), 0xffffffu);
  // These two pixels touch the centre from both sides, so a picture shifted by a single pixel
  // would fail here even if the corners pass.
  EXPECT_EQ(Pixel(f, 99, 74), 0xff0000u);
  EXPECT_EQ(Pixel(f, 100, 75), 0xffffffu);
  ASSERT_TRUE(WaitUntil([&] { return Sent() >= 2; }, kLimit));
  const auto sent = harness.engines.Last()->CallsNamed("SendVideoFrame").back();
  EXPECT_EQ(sent.args.at(2), 200);
  EXPECT_EQ(sent.args.at(3), 150);
}

TEST_F(CaptureXvfbTest, MovingAndResizingTheWindowReachTheirSignalsOnTheirExecutors) {
  auto window = CreateTestWindow(server->display_name(), Pattern(50, 40, 160, 120));
  ASSERT_TRUE(window);
  Share(static_cast<long long>(window->id()), 160, 120, 15);
  ASSERT_TRUE(WaitFrames(1));
  ASSERT_TRUE(WaitUntil([&] { return !recorder.Get(&InputRecorder::windowSizes).empty(); }, kLimit));
  // The first size report has arrived by now, so this baseline separates it from reports caused by
  // the move or the resize.
  const size_t sizesBefore = recorder.Get(&InputRecorder::windowSizes).size();
  ASSERT_TRUE(window->Move(300, 200));
  // The two relays run on different executors, in either order.
  ASSERT_TRUE(WaitUntil([&] {
    const auto rects = recorder.Get(&InputRecorder::shareRects);
    const auto infos = recorder.Get(&InputRecorder::screenInfos);
    return !rects.empty() && rects.back().left == 300 && !infos.empty() && infos.back().appRect.left == 300;
  }, kLimit));
  const auto infos = recorder.Get(&InputRecorder::screenInfos);
  EXPECT_EQ(infos.back().appRect.left, 300);
  EXPECT_EQ(infos.back().appRect.top, 200);
  // Right and bottom are exclusive edges: 300 + 160 = 460 and 200 + 120 = 320.
  EXPECT_EQ(infos.back().appRect.right, 460);
  EXPECT_EQ(infos.back().appRect.bottom, 320);
  EXPECT_EQ(recorder.Get(&InputRecorder::shareRects).back(), (marl::video::ScreenRect{300, 200, 460, 320}));
  EXPECT_EQ(recorder.Get(&InputRecorder::screenInfoThreads).back(), ThreadOf(Fiber::GetCallbackExecutor()));
  EXPECT_EQ(recorder.Get(&InputRecorder::shareRectThreads).back(), ThreadOf(Fiber::GetLogicExecutor()));
  EXPECT_EQ(recorder.Get(&InputRecorder::windowSizes).size(), sizesBefore) << "a move keeps the size";

  ASSERT_TRUE(window->Resize(240, 100));
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::windowSizes).size() > sizesBefore; }, kLimit));
  // One resize must give exactly one report, so a second one within this span is a failure.
  EXPECT_TRUE(StaysFalse([&] { return recorder.Get(&InputRecorder::windowSizes).size() > sizesBefore + 1; },
                         std::chrono::milliseconds(400)));
  EXPECT_EQ(recorder.Get(&InputRecorder::windowSizes).back(), (marl::video::Resolution{240, 100}));
}

TEST_F(CaptureXvfbTest, UnmappedWindowPausesOnThePausePictureAndMappingResumes) {
  auto window = CreateTestWindow(server->display_name(), Pattern(60, 60, 120, 80));
  // A desktop is never empty: another program's window stays on screen.
  auto other = CreateTestWindowInChild(server->display_name(), Pattern(600, 400, 50, 50));
  ASSERT_TRUE(window && other);
  Share(static_cast<long long>(window->id()), 120, 80, 15);
  ASSERT_TRUE(WaitFrames(1));
  ASSERT_TRUE(window->Unmap());
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::paused) == 1; }, kLimit));
  auto& engine = *harness.engines.Last();
  // Pause pictures reach the engine only; the share's frames stop.
  ASSERT_TRUE(WaitUntil([&] {
    // The pause picture is told apart by its size, 1920x1080 against the window's 120x80.
    for (const auto& call : engine.CallsNamed("SendVideoFrame"))
      if (call.args.at(2) == 1920 && call.args.at(3) == 1080) return true;
    return false;
  }, kLimit));
  const size_t published = recorder.FrameCount();
  // One extra frame is allowed, as it may have been on its way when the count was taken.
  EXPECT_TRUE(StaysFalse([&] { return recorder.FrameCount() > published + 1; }, std::chrono::milliseconds(300)));
  ASSERT_TRUE(window->Map());
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::resumed) == 1; }, kLimit));
  EXPECT_TRUE(WaitFrames(1));
  EXPECT_EQ(recorder.Get(&InputRecorder::frames).back().frame.width, 120);
  // Polled, because the pause capture may be let go a little after the resumed signal.
  EXPECT_TRUE(WaitUntil([&] { return input->GetPauseCapture() == nullptr; }, kLimit));
}

TEST_F(CaptureXvfbTest, SplitCursorTravelsAsRecordsOfTheWindowsCursor) {
  auto window = CreateTestWindow(server->display_name(), Pattern(100, 100, 300, 200));
  ASSERT_TRUE(window);
  beamora::testing::CursorImage shape;
  shape.width = 12;
  shape.height = 10;
  shape.hot_x = 2;
  shape.hot_y = 3;
  shape.fg_rgb = 0xff0000;
  shape.bg_rgb = 0x0000ff;
  ASSERT_TRUE(window->SetCursor(shape));
  ASSERT_TRUE(beamora::testing::WarpPointer(server->display_name(), 150, 160));
  Share(static_cast<long long>(window->id()), 300, 200, 15, true);
  // Moves the pointer once the share runs. Inside the window at (100, 100) it is now at (100,
  // 120), where the first warp gave (50, 60).
  ASSERT_TRUE(beamora::testing::WarpPointer(server->display_name(), 200, 220));
  video::CursorNetDataReader reader(harness.frames);
  std::vector<marl::video::CursorFrame> decoded;
  std::vector<std::vector<uint8_t>> images;
  // Lives outside the polled lambda, so each record is pushed to the reader once and in order,
  // however often the condition is tried.
  size_t read = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const auto records = recorder.Get(&InputRecorder::cursorRecords);
    for (; read < records.size(); ++read) {
      reader.Push(1, records[read], [&](const marl::video::CursorFrame& frame) {
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
        decoded.push_back(frame);
        // The frame holds only an address, so the pixels are copied while the callback runs.
        images.emplace_back(p, p + frame.data.size);
      });
    }
    // Left is the pointer less the hot spot, 100 - 2 = 98. Records from the first position would
    // give 48, so the wait passes over them.
    return !decoded.empty() && decoded.back().right - decoded.back().left == 12 && decoded.back().left == 100 - 2;
  }, kLimit));
  const auto& cursor = decoded.back();
  const auto& image = images.back();
  EXPECT_EQ(cursor.bottom - cursor.top, 10);
  EXPECT_EQ(cursor.top, 120 - 3);
  EXPECT_EQ(cursor.hotSpotX, 2);
  EXPECT_EQ(cursor.hotSpotY, 3);
  EXPECT_EQ(cursor.monitorWidth, 300);
  ASSERT_EQ(image.size(), 12u * 10 * 4);
  // 32-bit B, G, R, A: the left half in the foreground colour, the right in
  // the background colour, opaque.
  const auto at = [&](int x, int y) {
    // Rows are packed at 12 * 4 bytes: pixel (10, 8) starts at byte (8 * 12 + 10) * 4 = 424 of
    // 480.
    const uint8_t* p = &image[(static_cast<size_t>(y) * 12 + x) * 4];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(1, 1), (std::array<uint8_t, 4>{0x00, 0x00, 0xff, 0xff}));
  EXPECT_EQ(at(10, 8), (std::array<uint8_t, 4>{0xff, 0x00, 0x00, 0xff}));
  EXPECT_FALSE(reader.Dropped());
  EXPECT_EQ(harness.engines.Last()->CountOf("SendCursorFrame"), 0u) << "a split cursor is not sent as a frame";
}

TEST_F(CaptureXvfbTest, LargeDisplaySharedAtSixtyIsCapturedAtThirty) {
  // The server from SetUp is shut down before the larger one starts.
  server.reset();
  StartServer(2560, 1440);
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  ASSERT_FALSE(monitors.empty());
  ASSERT_EQ(monitors.front().width, 2560);
  auto window = CreateTestWindow(server->display_name(), Pattern(0, 0, 400, 300));
  ASSERT_TRUE(window);
  // Must exist before Share, since the line is looked for right after Share returns, without
  // polling.
  beamora::testing::LogCapture log;
  Share(monitors.front().id, 2560, 1440, 60);
  EXPECT_TRUE(log.Contains("framerate = 30"));
  ASSERT_TRUE(WaitFrames(1));
  const auto f = recorder.Get(&InputRecorder::frames).back();
  EXPECT_EQ(f.frame.width, 2560);
  EXPECT_EQ(f.frame.height, 1440);
  // The whole monitor is shared and the window lies at its origin, so (10, 10) falls in the red
  // quadrant, which spans 200x150.
  EXPECT_EQ(Pixel(f, 10, 10), 0xff0000u);
  // A slower machine only delivers fewer frames: more than 30 a second is the fault.
  const size_t first = recorder.FrameCount();
  // Thirty frames fit in the second, with six to spare for timing; a capture running at the
  // requested 60 would pass 36 well before the end.
  EXPECT_TRUE(StaysFalse([&] { return recorder.FrameCount() > first + 36; }, std::chrono::milliseconds(1000)));
}

}  // namespace
}  // namespace marlvideo_test
