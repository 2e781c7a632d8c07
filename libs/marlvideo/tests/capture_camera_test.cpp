// Cameras shared between talks and pictures, on the scripted source where the
// count matters and on the capture module's synthetic cameras and picture
// source where frames must be real.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "capture_harness.h"
#include "jpeg_writer.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/video/capture/camera_capture.h"
#include "marl/video/capture/capture_log_sink.h"
#include "marl/video/capture/image_capture.h"
#include "zxcapture/video_capture_interface.h"

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using Kind = video::CaptureSourceKind;
using marl::video::VideoType;

// The id must equal the one UseDefaultSyntheticCameras builds for index 0, "beamora-fake-camera-"
// followed by the index. The capability lookup goes by this id, so a change on one side alone
// makes the opens here fail.
const char* const kCamera = "beamora-fake-camera-0";

// Describes a camera capture at a fixed 30 fps. The fields are filled by position, so a reordered
// CaptureInfo would silently swap them where the types allow it.
video::CaptureInfo Camera(const std::string& id, int width = 640, int height = 480) {
  return {id, video::CaptureInfo::kCamera, width, height, 30};
}

// The capture module's synthetic cameras answer the capability queries.
class CaptureCameraTest : public ::testing::Test {
 public:
  // A fatal assertion in SetUp keeps the test body from running, so no test goes on without its
  // two cameras.
  void SetUp() override { ASSERT_TRUE(UseDefaultSyntheticCameras(2)); }
  // Queued callbacks are run down before the factory and the cameras are taken away, since they
  // may still use both. The null check serves the derived fixture, which gives up the factory in
  // its own SetUp.
  void TearDown() override {
    harness.DrainExecutors();
    if (sources) sources->Uninstall();
    ClearSyntheticCameras();
  }

  // Declared before the harness, so the scripted factory is in place before the harness builds
  // anything and is destroyed after it.
  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
};

// The reference count is followed through both talks: 0 to 1 to 2 on the starts, back to 1 and 0
// on the stops. The device has to start once and may stop only at the last step.
TEST_F(CaptureCameraTest, TwoTalksShareOneRunningCamera) {
  auto first = harness.MakeInput(1, VideoType::Video);
  auto second = harness.MakeInput(2, VideoType::Video);
  harness.OnLogic([&] { first->StartVideoCapture(Camera(kCamera, 640, 480)); });
  auto capture = std::dynamic_pointer_cast<video::CameraCapture>(first->GetCurrentCapture());
  ASSERT_TRUE(capture);
  // The start call returns before the device is open, because the open runs on the capture
  // executor. The count and the running state are therefore polled and not read once.
  ASSERT_TRUE(WaitUntil([&] { return capture->RefCount() == 1; }));
  auto source = sources->Last(Kind::Camera);
  ASSERT_TRUE(WaitUntil([&] { return source->Running(); }));
  // The second talk asks for another format: it shares the running device.
  harness.OnLogic([&] { second->StartVideoCapture(Camera(kCamera, 1280, 720)); });
  // The sharing is decided within the start call, so the second input holds the same object at
  // once; only its count arrives later.
  EXPECT_EQ(second->GetCurrentCapture(), capture);
  ASSERT_TRUE(WaitUntil([&] { return capture->RefCount() == 2; }));
  harness.DrainExecutors();
  // One start at width 640 shows that the second talk's 1280x720 neither restarted nor
  // reconfigured the device.
  EXPECT_EQ(source->Count("Start"), 1);
  EXPECT_EQ(source->Starts().at(0).format.width, 640);
  EXPECT_EQ(sources->Sources(Kind::Camera).size(), 1u);
  EXPECT_EQ(harness.cameras->CameraCount(), 1u);
  EXPECT_EQ(harness.cameras->GetCameraCapture(kCamera), capture);

  harness.OnLogic([&] { first->StopCapture(); });
  ASSERT_TRUE(WaitUntil([&] { return capture->RefCount() == 1; }));
  EXPECT_TRUE(source->Running());
  harness.OnLogic([&] { second->StopCapture(); });
  ASSERT_TRUE(WaitUntil([&] { return capture->RefCount() == 0 && !source->Running(); }));
  // The local pointer is a reference too. While it is held, the capture cannot be destroyed and
  // its entry and source cannot go.
  capture.reset();
  EXPECT_TRUE(WaitUntil([&] { return harness.cameras->CameraCount() == 0 && sources->Alive() == 0; }));
}

// Three operations meet on one camera while its open is blocked: the open itself, a preview that
// joins, and a close whose input is destroyed before it runs. The count must come out as 1 + 1 - 1
// = 1, with the device running for the preview.
TEST_F(CaptureCameraTest, ACloseQueuedWhenTheInputGoesStillReleasesTheCamera) {
  auto first = harness.MakeInput(1, VideoType::Video);
  auto preview = harness.MakeInput(0, VideoType::Video);
  // The first talk's open waits inside the device start.
  std::promise<void> letGo;
  // A shared future can be copied into the hook, which a plain future, being movable only, would
  // not allow.
  std::shared_future<void> gate = letGo.get_future().share();
  // Set on the thread that runs the device start and read by the test's thread, hence atomic.
  std::atomic<bool> held{false};
  sources->SetStartHook(Kind::Camera, [gate, &held] {
    held = true;
    gate.wait();
  });
  harness.OnLogic([&] { first->StartVideoCapture(Camera(kCamera)); });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  auto capture = std::dynamic_pointer_cast<video::CameraCapture>(first->GetCurrentCapture());
  // The preview joins while the open is still held. The capture executor has a single thread, so
  // work queued there now waits behind that open.
  harness.OnLogic([&] { preview->StartPreview(Camera(kCamera)); });
  EXPECT_EQ(preview->GetCurrentCapture(), capture);
  // The close queues behind the open; the input is gone when the open ends.
  harness.OnLogic([&] { first->StopCapture(); });
  // Drops the test's reference while the close is still queued. A close that depended on the input
  // being alive would be lost here, and the count would stay at 2.
  first.reset();
  letGo.set_value();
  auto source = sources->Last(Kind::Camera);
  // Only the preview's reference is left, and the device must still run for it.
  ASSERT_TRUE(WaitUntil([&] { return source->Running() && capture->RefCount() == 1; }));
  harness.OnLogic([&] { preview->StopCapture(); });
  EXPECT_TRUE(WaitUntil([&] { return capture->RefCount() == 0 && !source->Running(); }));
}

TEST_F(CaptureCameraTest, PreviewSharesWithoutOpeningAndAFailedOpenLeavesNoEntry) {
  auto talk = harness.MakeInput(1, VideoType::Video);
  auto preview = harness.MakeInput(0, VideoType::Video);
  harness.OnLogic([&] { talk->StartVideoCapture(Camera(kCamera)); });
  auto capture = std::dynamic_pointer_cast<video::CameraCapture>(talk->GetCurrentCapture());
  // Preview sharing is tried only after the talk's capture reports the camera's id, so that the
  // preview finds a camera to join.
  ASSERT_TRUE(WaitUntil([&] { return capture->CameraId() == kCamera; }));
  // Begins after the talk's start, so that the line searched for below would come from the
  // preview.
  LogCapture log;
  harness.OnLogic([&] { preview->StartPreview(Camera(kCamera)); });
  // Read without polling: a preview raises the count within its own call, whereas a talk's start
  // raises it later from the open.
  EXPECT_EQ(capture->RefCount(), 2);
  EXPECT_TRUE(log.Contains("increase camera ref count=2, deivceId=[beamora-fake-camera-0]"));
  harness.DrainExecutors();
  EXPECT_FALSE(log.Contains("open camera [beamora-fake-camera-0], refCount"));

  InputRecorder recorder;
  auto other = harness.MakeInput(3, VideoType::Video);
  recorder.Attach(*other);
  // No synthetic camera has this id, so the capability lookup fails. The call itself returns
  // normally and the failure arrives through the start-failed signal.
  harness.OnLogic([&] { other->StartVideoCapture(Camera("no-such-camera")); });
  ASSERT_TRUE(WaitUntil([&] { return !recorder.Get(&InputRecorder::startFailures).empty(); }));
  EXPECT_EQ(recorder.Get(&InputRecorder::startFailures), std::vector<std::string>{"no-such-camera"});
  EXPECT_TRUE(log.Contains("Get camera device[no-such-camera] matched cap failed"));
  EXPECT_FALSE(other->HasCapture());
  // The failed capture must not stay registered under its id, or a later start would share a
  // camera that never opened. The count of 1 is the talk's own camera.
  EXPECT_EQ(harness.cameras->GetCameraCapture("no-such-camera"), nullptr);
  EXPECT_EQ(harness.cameras->CameraCount(), 1u);
  harness.OnLogic([&] {
    talk->StopCapture();
    preview->StopCapture();
  });
  EXPECT_TRUE(WaitUntil([&] { return capture->RefCount() == 0; }));
}

// The limit is tried from both sides: "/" plus 2046 letters is 2047 characters and opens, "/" plus
// 2047 letters is 2048 and is refused before the source is started.
TEST_F(CaptureCameraTest, PicturePathsShorterThan2048Open) {
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
  capture->Init();
  LogCapture log;
  EXPECT_TRUE(capture->Open("/" + std::string(2046, 'p'), 64, 48));
  auto source = sources->Last(Kind::Picture);
  ASSERT_EQ(source->Starts().size(), 1u);
  EXPECT_EQ(source->Starts()[0].picture.path.length, 2047);
  // Open takes a size but no rate; the capture supplies 2 fps itself.
  EXPECT_EQ(source->Starts()[0].format.frameRate, 2);
  EXPECT_FALSE(capture->Open("/" + std::string(2047, 'p'), 64, 48));
  EXPECT_TRUE(log.Contains("path is too long."));
  EXPECT_EQ(source->Starts().size(), 1u);
  // An empty path counts as success yet starts nothing, so the number of starts stays at 1.
  EXPECT_TRUE(capture->Open("", 64, 48));
  EXPECT_EQ(source->Starts().size(), 1u);
}

TEST_F(CaptureCameraTest, CaptureModuleLinesReachTheirLogger) {
  video::ZrtcLogSink sink;
  zrtc::zxcapture::ILogSink& asModuleSink = sink;
  LogCapture log;
  // Severity 4 shares the error level with 3, and the value 7, outside the named range, falls back
  // to info.
  struct Case {
    int severity;
    const char* level;
  };
  for (const Case c : {Case{0, "debug"}, Case{1, "info"}, Case{2, "warning"}, Case{3, "error"}, Case{4, "error"},
                       Case{7, "info"}}) {
    const std::string text = fmt::format("module line {} {{}}", c.severity);
    asModuleSink.OnLogMessage(text.c_str(), static_cast<zrtc::zxcapture::LogSeverity>(c.severity));
    if (c.severity == 0) continue;  // debug lines are below the default level
    EXPECT_TRUE(log.WaitFor({"[marl.third.v_capture]", c.level, text})) << c.severity << "\n" << log.All();
  }
}

// Real frames: the capture module's synthetic cameras and picture source.
class CaptureModuleFramesTest : public CaptureCameraTest {
 public:
  // The base SetUp runs first for the cameras. Then the scripted factory is removed so that
  // captures get the module's own sources, and the reset pointer tells TearDown there is nothing
  // left to uninstall.
  void SetUp() override {
    CaptureCameraTest::SetUp();
    sources->Uninstall();
    sources.reset();
  }
};

TEST_F(CaptureModuleFramesTest, SyntheticCameraFramesArePoolCopies) {
  auto input = harness.MakeInput(1, VideoType::Video);
  InputRecorder recorder;
  recorder.Attach(*input);
  // Without forwarding the recorder would still see frames, but none would be sent to the engine
  // and the wait below would time out.
  input->StartForward();
  harness.OnLogic([&] { input->StartVideoCapture(Camera(kCamera, 640, 480)); });
  // The recorder sees a frame before the engine is handed it.
  ASSERT_TRUE(WaitUntil([&] {
    auto engine = harness.engines.Last();
    return recorder.FrameCount() >= 3 && engine && engine->CountOf("SendVideoFrame") >= 3;
  }));
  const auto seen = recorder.Get(&InputRecorder::frames).back();
  EXPECT_EQ(seen.frame.width, 640);
  EXPECT_EQ(seen.frame.height, 480);
  // The low four bits of a frame id name its memory level. A value other than the external level
  // means the pixels were copied into the pool.
  EXPECT_NE(seen.frame.frameId & 0xF, video::kExternalFrameLevel);
  EXPECT_GT(seen.frame.userDatas.userDatas, 0);
  harness.OnLogic([&] { input->StopCapture(); });
  input.reset();
  EXPECT_TRUE(WaitUntil([&] { return harness.NothingHeld(); }));
}

TEST_F(CaptureModuleFramesTest, PictureOfAJpegTheTestWrote) {
  // The process id keeps test processes running side by side from writing the same file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("beamora-picture-" + std::to_string(getpid()) + ".jpg")).string();
  ASSERT_TRUE(marlvideo_tools::WriteJpeg(path, 320, 240, [](int x, int y) -> uint32_t {
    // Four quadrants in 0xRRGGBB: red and green on top, blue and white below, split at x = 160 and
    // y = 120.
    return y < 120 ? (x < 160 ? 0xff0000u : 0x00ff00u) : (x < 160 ? 0x0000ffu : 0xffffffu);
  }));
  auto input = harness.MakeInput(1, VideoType::Video);
  InputRecorder recorder;
  recorder.Attach(*input);
  harness.OnLogic([&] { input->StartVideoCapture({path, video::CaptureInfo::kPicture, 320, 240, 2}); });
  ASSERT_TRUE(WaitUntil([&] { return recorder.FrameCount() >= 1; }));
  const auto seen = recorder.Get(&InputRecorder::frames).front();
  ASSERT_EQ(seen.frame.width, 320);
  ASSERT_EQ(seen.frame.height, 240);
  ASSERT_EQ(seen.frame.format, marl::video::PixelFormat::I420);
  // Full-range luma of the quadrants, as JPEG codes them: red 76, green 150,
  // blue 29, white 255.
  const auto luma = [&](int x, int y) { return seen.firstPlane.at(static_cast<size_t>(y) * 320 + x); };
  // The samples lie 40 pixels or more from the outer edges and the colour borders, away from JPEG
  // blur; the tolerance of 4 takes up coding loss.
  EXPECT_NEAR(luma(40, 40), 76, 4);
  EXPECT_NEAR(luma(280, 40), 150, 4);
  EXPECT_NEAR(luma(40, 200), 29, 4);
  EXPECT_NEAR(luma(280, 200), 255, 4);
  harness.OnLogic([&] { input->StopCapture(); });
  std::remove(path.c_str());
}

TEST_F(CaptureModuleFramesTest, ThePausePictureIsAFullHdJpegUnderTheAssets) {
  const std::filesystem::path picture = MARLVIDEO_PAUSE_PICTURE;
  // The first step strips the file name and the other four climb the directories up to the assets
  // root, from which PausePicturePath must arrive at the same file again.
  const auto resources = picture.parent_path().parent_path().parent_path().parent_path().parent_path();
  // The assets path is shared by the process, so the old value is kept and put back at the end for
  // the tests that follow.
  const auto saved = marl::base::filesystem::GetAppAssetsPath().GetUtf8String();
  marl::base::filesystem::SetAppAssetsPath(resources.string());
  EXPECT_EQ(video::VideoInput::PausePicturePath(), picture.string());
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Share, harness.frames);
  capture->Init();
  std::atomic<int> frames{0};
  // Written by the frame handler and read by the test's thread. The size is stored before the
  // counter is raised, so a count of 1 means both values are set.
  std::atomic<int> width{0}, height{0};
  auto connection = capture->onFrame.Connect([&](int, int, VideoType, const marl::video::VideoFrame& frame) {
    width = frame.width;
    height = frame.height;
    ++frames;
  });
  ASSERT_TRUE(capture->Open(video::VideoInput::PausePicturePath(), 1920, 1080));
  ASSERT_TRUE(WaitUntil([&] { return frames.load() >= 1; }));
  EXPECT_EQ(width.load(), 1920);
  EXPECT_EQ(height.load(), 1080);
  // Stopped explicitly while the atomics that the handler writes by reference are still in scope.
  capture->StopCapture();
  marl::base::filesystem::SetAppAssetsPath(saved);
}

}  // namespace
}  // namespace marlvideo_test
