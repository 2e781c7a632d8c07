// The per-talk video input and its capture objects against the scripted
// capture source and the fake RTC engine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "capture_harness.h"
#include "fake_camera_device.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/video/capture/image_capture.h"
#include "marl/video/capture/window_capture.h"

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSource;
using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::FakeDeliveryFrame;
using beamora::testing::FakeVideoEngine;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using Kind = video::CaptureSourceKind;
using marl::video::VideoType;

// Camera ids the synthetic cameras of the capture module answer to.
const char* const kCamera = "beamora-fake-camera-0";

class CaptureInputTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(UseDefaultSyntheticCameras(2)); }
  // Callbacks still queued may reach the scripted sources, so they are run before the factory is
  // uninstalled and the cameras are cleared.
  void TearDown() override {
    harness.DrainExecutors();
    sources->Uninstall();
    ClearSyntheticCameras();
  }

  // Valid for the whole test, because the harness creates the engine in its constructor.
  FakeVideoEngine& Engine() { return *harness.engines.Last(); }
  size_t FramesSent() { return Engine().CountOf("SendVideoFrame"); }

  // Sets only the handle, the size and the rate; cursor, cover, clip and filter options keep their
  // defaults unless a test fills them in.
  static marl::video::ShareWindow Window(long long handle, int width = 1280, int height = 720, int rate = 15) {
    marl::video::ShareWindow w;
    w.handle = handle;
    w.screenWidth = width;
    w.screenHeight = height;
    w.maxSampleRate = rate;
    return w;
  }
  static video::CaptureInfo Picture(const std::string& path, int fps = 2) {
    return {path, video::CaptureInfo::kPicture, 640, 480, fps};
  }
  // A width of 0 can be passed to build a spec that must be refused; the height stays at 480 and
  // the rate at 30.
  static video::CaptureInfo Camera(const std::string& id = kCamera, int width = 640) {
    return {id, video::CaptureInfo::kCamera, width, 480, 30};
  }
  // The code a capture-control call fails with; 0 when it returns.
  template <typename F>
  int CodeOf(F&& call) {
    // OnLogic waits for the fiber and hands its exception to the calling thread, which is why it
    // can be caught here. Exceptions of other types pass through and fail the test.
    try {
      harness.OnLogic(std::forward<F>(call));
    } catch (const marl::base::exception::MarlException& e) {
      return e.Code();
    }
    return 0;
  }

  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
};

// Three kinds of refusal are told apart by code: 900400 for an unusable spec, 902821 when a
// capture already exists, and 902822 when the capture could not be started. Only the last kind
// also raises the start-failed signal.
TEST_F(CaptureInputTest, RefusedStartsAnswerTheirCodesAndWarnings) {
  struct Case {
    const char* name;
    std::function<void(CaptureInputTest&, video::VideoInput&)> setup;
    std::function<void(video::VideoInput&)> start;
    int code;
    const char* warning;
    std::vector<std::string> startFailures;
  };
  // The expected failures name the source: the camera case reports its id, while a share has no
  // source string and reports an empty one. The refusals by spec or by an existing capture expect
  // none.
  const std::vector<Case> cases = {
      {"picture at 0 fps", {}, [](video::VideoInput& in) { in.StartVideoCapture(Picture("/tmp/x.jpg", 0)); },
       900400, "capture spec is wrong, width=[640] height=[480] fps=[0]", {}},
      {"camera 0 wide", {}, [](video::VideoInput& in) { in.StartVideoCapture(Camera(kCamera, 0)); }, 900400,
       "capture spec is wrong", {}},
      {"second start", [](CaptureInputTest& t, video::VideoInput& in) {
         // The first start succeeds and occupies the input, so the start under test meets an
         // existing capture.
         t.harness.OnLogic([&] { in.StartVideoCapture(Picture("/tmp/a.jpg")); });
       },
       [](video::VideoInput& in) { in.StartVideoCapture(Picture("/tmp/b.jpg")); }, 902821,
       "capture is exists, you should stop it before start a new capture", {}},
      {"share over a capture", [](CaptureInputTest& t, video::VideoInput& in) {
         t.harness.OnLogic([&] { in.StartVideoCapture(Picture("/tmp/a.jpg")); });
       },
       [](video::VideoInput& in) { in.StartShareCapture(Window(7), false); }, 902821, "capture is exists, talkId=[5]",
       {}},
      {"camera without a manager", [](CaptureInputTest&, video::VideoInput& in) { in.SetCaptureManager(nullptr); },
       [](video::VideoInput& in) { in.StartVideoCapture(Camera()); }, 902822,
       "open camera [beamora-fake-camera-0] fail!", {kCamera}},
      {"window that does not start",
       [](CaptureInputTest& t, video::VideoInput&) { t.sources->SetStartResult(Kind::Data, -3); },
       [](video::VideoInput& in) { in.StartShareCapture(Window(7), false); }, 902822,
       "start share capture fail, talkId=5 type=1 hw=7", {""}},
      {"window handle 0", {}, [](video::VideoInput& in) { in.StartShareCapture(Window(0), false); }, 902822,
       "start share capture fail", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the -3 of an earlier case. Otherwise the case with window handle 0 would fail because
    // of the source and not because of its handle.
    sources->SetStartResult(Kind::Data, 0);
    // The type follows from the first letter of the case's name: 'w' and 's' give a share input,
    // others a video input. Renaming a case can change what it tests; "second start" also runs on
    // a share input.
    auto input = harness.MakeInput(5, c.name[0] == 'w' || c.name[0] == 's' ? VideoType::Share : VideoType::Video);
    InputRecorder recorder;
    recorder.Attach(*input);
    if (c.setup) c.setup(*this, *input);
    // Created after the setup, so that a warning logged there cannot satisfy the check.
    LogCapture log;
    EXPECT_EQ(CodeOf([&] { c.start(*input); }), c.code);
    EXPECT_TRUE(log.Contains(c.warning)) << log.All();
    EXPECT_EQ(recorder.Get(&InputRecorder::startFailures), c.startFailures);
    // Some cases leave a capture running from their setup. Release must end it, and must also work
    // when nothing was started.
    harness.OnLogic([&] { input->Release(); });
    EXPECT_FALSE(input->HasCapture());
  }
}

// With a window limited to 15 fps, an update to 30 raises the opened rate to 30, while 10 and 0
// leave it at 15. The log line is expected only when the update takes effect.
TEST_F(CaptureInputTest, ShareFrameRateFollowsTheHigherUpdateOnly) {
  struct Case {
    int update;
    int opened;
    bool logged;
  };
  for (const Case c : {Case{30, 30, true}, Case{10, 15, false}, Case{0, 15, false}}) {
    SCOPED_TRACE(c.update);
    auto input = harness.MakeInput(1, VideoType::Share);
    LogCapture log;
    harness.OnLogic([&] {
      // The update comes before there is a capture, so the input has to remember the rate until
      // the share starts.
      input->UpdateCaptureFrameRate(c.update);
      input->StartShareCapture(Window(11, 1280, 720, 15), false);
    });
    auto source = sources->Last(Kind::Data);
    ASSERT_EQ(source->Starts().size(), 1u);
    EXPECT_EQ(source->Starts()[0].format.frameRate, c.opened);
    EXPECT_EQ(log.Contains("StartShareCapture, ui.frameRate=15 frameRate=30"), c.logged);
    harness.OnLogic([&] { input->StopCapture(); });
  }
}

// A screen beyond 1920 in width or 1080 in height opens at 30 fps whatever was asked: 2560x1440
// goes down from 60, and 1920x1081 goes up from 5. Exactly 1920x1080 is not beyond the limit and
// keeps its 15.
TEST_F(CaptureInputTest, LargeScreensOpenAtThirtyAndWindowOptionsReachTheSource) {
  struct Case {
    int width, height, asked, opened;
  };
  for (const Case c : {Case{2560, 1440, 60, 30}, Case{1920, 1080, 15, 15}, Case{1920, 1081, 5, 30},
                       Case{1921, 1080, 15, 30}}) {
    auto capture = std::make_shared<video::WindowCapture>(1, VideoType::Share, harness.frames);
    capture->Init();
    // Must be set before the open, which is when the value is passed to the source.
    capture->SetCursorSplit(true);
    auto window = Window(42, c.width, c.height, c.asked);
    window.coverImgFile = "/tmp/cover.png";
    window.excludeAppWindow = true;
    window.captureDelay = true;
    // One field other than zero is enough for the clip to be passed on; the all-zero case follows
    // after the loop.
    window.clipRect = {1, 0, 0, 0};
    ASSERT_TRUE(capture->OpenWindow(window));
    // A second open for the window already captured is refused. The single SetAppWindowClip call
    // counted below shows that it did not reach the source.
    EXPECT_FALSE(capture->OpenWindow(window)) << "the same handle again";
    auto source = sources->Last(Kind::Data);
    const auto info = source->Starts().at(0);
    EXPECT_EQ(info.format.frameRate, c.opened) << c.width << "x" << c.height;
    EXPECT_EQ(info.format.width, c.width);
    EXPECT_EQ(info.format.rawType, zrtc::zxcapture::kVideoARGB);
    EXPECT_EQ(info.screen.target, 42);
    EXPECT_TRUE(info.screen.cursorSplit);
    EXPECT_TRUE(info.screen.filterWindow);
    EXPECT_TRUE(info.screen.delayEnable);
    // Built from pointer and length, since the source's string type carries its length and need
    // not end in a null character.
    EXPECT_EQ(std::string(info.screen.coverImageFile.data, info.screen.coverImageFile.length), "/tmp/cover.png");
    EXPECT_EQ(source->Count("SetAppWindowClip"), 1);
    // The capture reports the rate that was asked for, not the one opened: 60 for the 2560x1440
    // case, although the source runs at 30.
    EXPECT_EQ(capture->GetCaptureFrameRate(), c.asked);
    EXPECT_EQ(capture->GetWindowHandle(), 42);
  }
  // An all-zero clip sets none; a too long cover path is left out.
  auto capture = std::make_shared<video::WindowCapture>(1, VideoType::Share, harness.frames);
  capture->Init();
  auto window = Window(43);
  // With 2049 characters the cover path is over the limit. The open still succeeds and the source
  // gets a cover of length 0.
  window.coverImgFile = std::string(2049, 'c');
  ASSERT_TRUE(capture->OpenWindow(window));
  auto source = sources->Last(Kind::Data);
  EXPECT_EQ(source->Count("SetAppWindowClip"), 0);
  EXPECT_EQ(source->Starts().at(0).screen.coverImageFile.length, 0);
}

// The opened format asks for hardware buffers only when both settings are on; either one alone
// leaves it off.
TEST_F(CaptureInputTest, HardwareBufferNeedsAccelerationToo) {
  struct Case {
    bool accelerate, buffer, expected;
  };
  for (const Case c : {Case{false, true, false}, Case{true, true, true}, Case{true, false, false}}) {
    // The settings are written before the capture is made, so the result does not depend on
    // whether they are read at construction or at the open.
    marl::base::profile::ProfileSet("video.hardware_accelerate", c.accelerate);
    marl::base::profile::ProfileSet("video.capture_hardware_buffer.enable", c.buffer);
    auto capture = std::make_shared<video::WindowCapture>(1, VideoType::Share, harness.frames);
    capture->Init();
    ASSERT_TRUE(capture->OpenWindow(Window(9)));
    EXPECT_EQ(sources->Last(Kind::Data)->Starts().at(0).format.hardware, c.expected);
  }
  // Profile values belong to the process, so they are deleted to give later tests the defaults
  // again.
  marl::base::profile::ProfileDelete("video.hardware_accelerate");
  marl::base::profile::ProfileDelete("video.capture_hardware_buffer.enable");
}

// A start is held, the input is stopped and started again, and only then does the first start
// fail. The late failure has to be reported under its own path without touching the capture that
// has taken its place.
TEST_F(CaptureInputTest, LateOpenFailureKeepsTheCaptureStartedSince) {
  auto input = harness.MakeInput(3, VideoType::Video);
  InputRecorder recorder;
  recorder.Attach(*input);
  // The first picture's start waits for the test and then fails.
  std::promise<void> letGo;
  std::shared_future<void> gate = letGo.get_future().share();
  // Set on the capture thread and read by the test's thread, hence atomic.
  std::atomic<bool> held{false};
  sources->SetStartResult(Kind::Picture, -1);
  sources->SetStartHook(Kind::Picture, [gate, &held] {
    held = true;
    gate.wait();
  });
  harness.OnLogic([&] { input->StartVideoCapture(Picture("/tmp/first.jpg")); });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  // The input lets go of the first capture while its open is still blocked, which makes room for
  // the second start.
  harness.OnLogic([&] { input->StopCapture(); });
  // Changed only once the first start is held in its hook. The test relies on that start still
  // failing while the second one succeeds.
  sources->SetStartResult(Kind::Picture, 0);
  sources->SetStartHook(Kind::Picture, {});
  harness.OnLogic([&] { input->StartVideoCapture(Picture("/tmp/second.jpg")); });
  const auto second = input->GetCurrentCapture();
  ASSERT_TRUE(second);
  // The capture executor has one thread, so the second picture's open can run only after this
  // releases the first.
  letGo.set_value();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::startFailures).size() == 1; }));
  // The size is checked first, so that index 1 is read only when the second source exists.
  ASSERT_TRUE(WaitUntil([&] { return sources->Sources(Kind::Picture).size() == 2 &&
                                     sources->Sources(Kind::Picture)[1]->Running(); }));
  EXPECT_EQ(recorder.Get(&InputRecorder::startFailures), std::vector<std::string>{"/tmp/first.jpg"});
  // Comparing the object and not only HasCapture catches a handler that clears whichever capture
  // is current.
  EXPECT_EQ(input->GetCurrentCapture(), second);
  EXPECT_TRUE(input->HasCapture());
  harness.OnLogic([&] { input->StopCapture(); });
}

// Connections made for a share must vanish with it, whether the start fails, the open cannot run,
// or the share is stopped normally. Leftover ones would pass each later signal on more than once.
TEST_F(CaptureInputTest, ShareRelaysLiveWithOneShare) {
  auto input = harness.MakeInput(2, VideoType::Share);
  sources->SetStartResult(Kind::Data, -1);
  // Repeated on the same input so that a connection left behind by one failed start would still be
  // counted on the next.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CodeOf([&] { input->StartShareCapture(Window(100 + i), false); }), 902822);
    EXPECT_EQ(input->ShareConnectionCount(), 0u);
  }
  // Without a capture executor the open task cannot run at all.
  input->SetCaptureExecutor(nullptr);
  // Expects 900599 and not 902822: the source never got to refuse, because the open could not be
  // handed to an executor.
  EXPECT_EQ(CodeOf([&] { input->StartShareCapture(Window(150), false); }), 900599);
  EXPECT_EQ(input->ShareConnectionCount(), 0u);
  EXPECT_FALSE(input->HasCapture());
  input->SetCaptureExecutor(harness.captureExecutor);
  sources->SetStartResult(Kind::Data, 0);
  // The second argument asks for a split cursor. The input reports it while the share lives and
  // drops it again on the stop.
  harness.OnLogic([&] { input->StartShareCapture(Window(200), true); });
  // Six share connections and two sink connections belong to one running share. A signal added to
  // or removed from the share's wiring changes these numbers.
  EXPECT_EQ(input->ShareConnectionCount(), 6u);
  EXPECT_EQ(input->CaptureSinkConnectionCount(), 2u);
  EXPECT_TRUE(input->IsCursorSplit());
  harness.OnLogic([&] { input->StopCapture(); });
  EXPECT_EQ(input->ShareConnectionCount(), 0u);
  EXPECT_EQ(input->CaptureSinkConnectionCount(), 0u);
  EXPECT_FALSE(input->IsCursorSplit());
  // Every window source was destroyed: the failed ones with their capture,
  // the stopped one when the input let go of it.
  EXPECT_TRUE(WaitUntil([&] { return sources->Alive() == 0; }));
  // The open stops before starting, then the close task and the destruction.
  EXPECT_EQ(sources->Sources(Kind::Data).back()->Count("Stop"), 3);
}

// The same three calls are tried with nothing captured, with a picture and with a window; only the
// window's source may receive the lists.
TEST_F(CaptureInputTest, WindowListsReachOnlyAWindowCapture) {
  auto input = harness.MakeInput(2, VideoType::Share);
  harness.OnLogic([&] {
    // With no capture there is nobody to pass the list to, and the call must return without an
    // error.
    input->SetIncludeWindows({1, 2});  // nothing captured
    input->StartVideoCapture(Picture("/tmp/p.jpg"));
    input->SetIncludeWindows({1, 2});  // a picture
  });
  // A picture opens on the capture executor after the start call has returned, so the check for
  // absent calls waits until the source has really started.
  ASSERT_TRUE(WaitUntil([&] { return sources->Last(Kind::Picture)->Count("Start") == 1; }));
  EXPECT_EQ(sources->Last(Kind::Picture)->Count("SetNotFilterHandles"), 0);
  harness.OnLogic([&] {
    input->StopCapture();
    input->StartShareCapture(Window(5), false);
    // Possible in the same fiber straight after the start, because a share's start returns only
    // when its open has finished.
    input->SetIncludeWindows({11, 12});
    input->SetNotNecessaryWindows({13});
    input->SetNotFilterProcess({1234, 99});
  });
  auto calls = sources->Last(Kind::Data)->Calls();
  std::map<std::string, std::vector<int64_t>> byName;
  // A later call of the same name overwrites the earlier one, so the map holds the last arguments
  // each call was given.
  for (const auto& call : calls) byName[call.name] = call.args;
  // The names differ between the layers: included windows become SetNotFilterHandles, and the
  // processes not to filter become SetAppIncludeProcess.
  EXPECT_EQ(byName["SetNotFilterHandles"], (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(byName["SetNotNecessaryHandles"], (std::vector<int64_t>{13}));
  EXPECT_EQ(byName["SetAppIncludeProcess"], (std::vector<int64_t>{1234, 99}));
  harness.OnLogic([&] { input->StopCapture(); });
}

// A pause swaps the window's frames for a picture that goes to the engine alone; recorders see the
// pause and the new size but no picture frames. The resume takes the picture down again and
// reattaches the window.
TEST_F(CaptureInputTest, PausedShareShowsThePausePictureToTheEngineWhileForwarding) {
  auto input = harness.MakeInput(4, VideoType::Share);
  InputRecorder recorder;
  recorder.Attach(*input);
  harness.OnLogic([&] { input->StartShareCapture(Window(77, 1280, 720, 15), false); });
  auto window = sources->Last(Kind::Data);
  LogCapture log;
  window->RaisePause();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::paused) == 1; }));
  // The list is tested before Last is asked, so the wait is harmless while the picture source does
  // not exist yet.
  ASSERT_TRUE(WaitUntil([&] { return sources->Sources(Kind::Picture).size() == 1 &&
                                     sources->Last(Kind::Picture)->Running(); }));
  auto picture = sources->Last(Kind::Picture);
  const auto start = picture->Starts().at(0);
  EXPECT_EQ(std::string(start.picture.path.data, start.picture.path.length), video::VideoInput::PausePicturePath());
  // The picture opens at 1920x1080 regardless of the 1280x720 window that was paused.
  EXPECT_EQ(start.format.width, 1920);
  EXPECT_EQ(start.format.height, 1080);
  EXPECT_EQ(window->SinkCount(), 0u) << "a paused window delivers nothing";
  // The pause size is announced once.
  ASSERT_FALSE(recorder.Get(&InputRecorder::sizeChanges).empty());
  EXPECT_EQ(std::get<0>(recorder.Get(&InputRecorder::sizeChanges).back()), 1920);

  auto still = FakeDeliveryFrame::I420(1920, 1080);
  // The first of three deliveries comes before forwarding and must not be sent; the two after
  // StartForward give the count of 2.
  picture->DeliverFrame(still);
  EXPECT_EQ(FramesSent(), 0u) << "not forwarding";
  input->StartForward();
  picture->DeliverFrame(still);
  picture->DeliverFrame(still);
  EXPECT_EQ(FramesSent(), 2u);
  EXPECT_EQ(recorder.FrameCount(), 0u) << "pause pictures are not published";
  // Three pictures were delivered but the line is expected once, so it is not written for each
  // frame.
  EXPECT_EQ(log.Count("on image capture frame, talkId=4 type=1"), 1);

  window->RaiseResume();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::resumed) == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return picture->Count("Stop") >= 2; }));  // open, then the resume's stop
  // The input must let go of both the picture and its connections, or a late picture frame could
  // reach the engine among live ones.
  EXPECT_EQ(input->GetPauseCapture(), nullptr);
  EXPECT_EQ(input->PauseConnectionCount(), 0u);
  // The window has its sink back, so its frames flow again without the share being restarted.
  EXPECT_EQ(window->SinkCount(), 1u);
  EXPECT_EQ(sources->Sources(Kind::Picture).size(), 1u);
  EXPECT_EQ(recorder.Get(&InputRecorder::paused), 1);
  harness.OnLogic([&] { input->StopCapture(); });
  // No clone of the delivered picture may be left; one would mean that a frame is still held.
  EXPECT_EQ(still.LiveClones(), 0);
}

}  // namespace
}  // namespace marlvideo_test

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::FakeDeliveryFrame;
using beamora::testing::WaitUntil;
using Kind = video::CaptureSourceKind;
using marl::video::VideoType;

// Needs no synthetic cameras: frames are handed straight to an input or delivered through a
// scripted source.
class CaptureFramePathTest : public ::testing::Test {
 public:
  void TearDown() override {
    harness.DrainExecutors();
    sources->Uninstall();
  }
  size_t FramesSent() { return harness.engines.Last()->CountOf("SendVideoFrame"); }

  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
};

// Three frames of the same size are fed in, the last one rotated. All three are published, but
// only the first changes the known size, so a single announcement with Rotate0 is expected.
TEST_F(CaptureFramePathTest, SizeChangesAreAnnouncedOnceAndRotationAloneIsNot) {
  auto input = harness.MakeInput(1, VideoType::Video);
  InputRecorder recorder;
  recorder.Attach(*input);
  marl::video::VideoFrame frame;
  frame.width = 1280;
  frame.height = 720;
  // Called directly, without a capture behind it; the frame has a size but no planes.
  input->OnCaptureFrame(1, -1, VideoType::Video, frame);
  input->OnCaptureFrame(1, -1, VideoType::Video, frame);
  frame.mode = marl::video::RotationMode::Rotate90;
  input->OnCaptureFrame(1, -1, VideoType::Video, frame);
  using Change = std::tuple<int, int, marl::video::RotationMode>;
  EXPECT_EQ(recorder.Get(&InputRecorder::sizeChanges),
            (std::vector<Change>{{1280, 720, marl::video::RotationMode::Rotate0}}));
  EXPECT_EQ(recorder.FrameCount(), 3u);
  EXPECT_EQ(FramesSent(), 0u) << "not forwarding";
}

// Camera frames of a talk ask the camera device module for their camera's
// record (the main camera without a device id); modes 4 and 8 mark bit 0 of
// the frame's flags. Preview inputs (talk 0) and shares do not ask.
TEST_F(CaptureFramePathTest, CameraRecordsMarkTheFramesOfTheirMode) {
  auto device = std::make_shared<FakeCameraDevice>();
  // Registered under the interface's type, which is how the input finds the device. The registry
  // is shared by the process, and the Clear at the end keeps the fake from later tests.
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::camera_device::Device), device);
  struct Case {
    const char* name;
    int talkId;
    VideoType type;
    std::string deviceId;
    int mode;
    int flags;
    std::vector<std::string> queries;
  };
  const std::vector<Case> cases = {
      {"main camera, mode 8", 1, VideoType::Video, "", 8, 1, {"main"}},
      {"named camera, mode 4", 1, VideoType::Video, "cam-a", 4, 1, {"cam-a"}},
      {"another mode", 1, VideoType::Video, "cam-a", 2, 0, {"cam-a"}},
      {"preview input", 0, VideoType::Video, "cam-a", 8, 0, {}},
      {"share", 1, VideoType::Share, "", 8, 0, {}},
  };
  marl::video::VideoFrame frame;
  frame.width = 64;
  frame.height = 48;
  // A bit that is already set must survive: mode 8 gives 2 | 1 = 3 and mode 2 leaves 2.
  frame.flags = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One device serves all cases, so the queries of the previous case have to go first.
    device->queries.clear();
    device->info.mode = static_cast<marl::camera_device::CameraMode>(c.mode);
    auto input = harness.MakeInput(c.talkId, c.type);
    // With an empty id the setter is not called at all, which is the situation in which the input
    // asks for "main".
    if (!c.deviceId.empty()) input->SetInputDeviceId(c.deviceId);
    InputRecorder recorder;
    recorder.Attach(*input);
    input->OnCaptureFrame(c.talkId, -1, c.type, frame);
    const auto frames = recorder.Get(&InputRecorder::frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.flags, 2 | c.flags);
    // Besides the number of queries this checks the id asked for; the preview and the share must
    // have asked nothing.
    EXPECT_EQ(device->queries, c.queries);
  }
  marl::base::module::ModuleManager::GetInstance()->Clear();
}

// Whether pixels are copied depends on the capture: a share hands on the delivered memory itself,
// a picture is copied into the pool. Both are delivered once without forwarding and once with it,
// and both must leave nothing behind.
TEST_F(CaptureFramePathTest, ShareFramesReferenceTheDeliveryAndOthersArePoolCopies) {
  struct Case {
    const char* name;
    VideoType type;
    bool picture;  // a picture capture, else a share
    FakeDeliveryFrame frame;
    bool noCopy;
  };
  std::vector<Case> cases;
  cases.push_back({"share BGRA", VideoType::Share, false, FakeDeliveryFrame::Bgra(64, 32, 0xff112233), true});
  cases.push_back({"share I420", VideoType::Share, false, FakeDeliveryFrame::I420(64, 32), true});
  cases.push_back({"picture I420", VideoType::Video, true, FakeDeliveryFrame::I420(64, 32, 0x51), false});
  cases.push_back({"picture BGRA", VideoType::Video, true, FakeDeliveryFrame::Bgra(64, 32), false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = harness.MakeInput(2, c.type);
    InputRecorder recorder;
    recorder.Attach(*input);
    if (c.picture) {
      // A picture's open ends after the call returns, so it is waited for; a share is already open
      // when its start returns.
      harness.OnLogic([&] { input->StartVideoCapture({"/tmp/p.jpg", video::CaptureInfo::kPicture, 64, 32, 2}); });
      ASSERT_TRUE(WaitUntil([&] { return sources->Last(Kind::Picture)->Running(); }));
    } else {
      marl::video::ShareWindow window;
      window.handle = 9;
      window.screenWidth = 64;
      window.screenHeight = 32;
      window.maxSampleRate = 15;
      harness.OnLogic([&] { input->StartShareCapture(window, false); });
    }
    auto source = sources->Sources().back();
    // The engine is the same for all cases, so sends are compared with the count at this point and
    // not with zero.
    const size_t sentBefore = FramesSent();
    source->DeliverFrame(c.frame);
    EXPECT_EQ(FramesSent(), sentBefore) << "not forwarding";
    input->StartForward();
    // Delivered on another thread, as the capture module does.
    std::thread([&] { source->DeliverFrame(c.frame); }).join();
    EXPECT_EQ(FramesSent(), sentBefore + 1);
    // Both deliveries are published although only the second was sent: forwarding governs the
    // engine, not the listeners.
    ASSERT_EQ(recorder.FrameCount(), 2u);
    const auto seen = recorder.Get(&InputRecorder::frames).back();
    // A packed ARGB frame has its pixels in the packed plane; for I420 plane 0 is the one to
    // compare.
    const int plane = c.frame.GetFormat() == zrtc::zxcapture::kVideoARGB ? zrtc::zxcapture::kPlanePacked : 0;
    const auto* delivered = c.frame.PlaneAddress(plane);
    // The address is compared but never read through, since the memory behind it may have been
    // released by now. The content check uses the copy the recorder took.
    const auto* received = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(seen.frame.planes.at(0).data));
    EXPECT_EQ(received == delivered, c.noCopy);
    // The low four bits of the frame id tell the same story as the addresses: the external level
    // marks memory that is not the pool's.
    EXPECT_EQ((seen.frame.frameId & 0xF) == video::kExternalFrameLevel, c.noCopy);
    EXPECT_EQ(seen.firstPlane, std::vector<uint8_t>(delivered, delivered + c.frame.GetPlaneSize(plane)));
    EXPECT_EQ(seen.frame.renderRect, (marl::video::ScreenRect{0, 0, 64, 32}));
    EXPECT_EQ(c.frame.LiveClones(), 0) << "the retained delivery frame goes with the frame";
    const auto sent = harness.engines.Last()->CallsNamed("SendVideoFrame").back();
    EXPECT_EQ(sent.args.at(2), 64);
    EXPECT_EQ(sent.args.at(3), 32);
    harness.OnLogic([&] { input->StopCapture(); });
    // The input is dropped and the executors are drained before the check, so that nothing still
    // in use is counted as a leak.
    input.reset();
    harness.DrainExecutors();
    EXPECT_TRUE(WaitUntil([&] { return harness.NothingHeld(); }));
  }
  harness.frames->AnalyzeFrameManagerMemory();
  EXPECT_EQ(harness.frames->FrameCount(), 0u);
}

// Hardware frames carry a buffer pointer and device values instead of pixels. They must arrive
// unchanged, with 0xF in the low bits of the id and without one allocation from the pool.
TEST_F(CaptureFramePathTest, HardwareFramesCarryTheNativeBufferAndNeverTouchThePool) {
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
  capture->Init();
  std::vector<marl::video::VideoFrame> seen;
  auto connection = capture->onFrame.Connect(
      [&](int, int, VideoType, const marl::video::VideoFrame& frame) { seen.push_back(frame); });
  auto source = sources->Last(Kind::Picture);
  // Only the address of this variable matters: it is the pointer the received frames must carry.
  int native = 0;
  for (int kind : {2002, 2004}) {
    auto frame = FakeDeliveryFrame::Hardware(kind, 1920, 1080, &native, 0x1234, 0x5678);
    // No open is needed, because the capture attaches its sink to the source when it is
    // constructed.
    source->DeliverFrame(frame);
    EXPECT_EQ(frame.LiveClones(), 0);
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& frame : seen) {
    EXPECT_EQ(frame.frameId & 0xF, 0xF);
    EXPECT_EQ(frame.frameType, marl::video::FrameType::HardwareBuffer);
    EXPECT_EQ(frame.hardwareBuffer, reinterpret_cast<intptr_t>(&native));
    EXPECT_EQ(frame.deviceDescribes, (marl::video::DeviceDescribe{0x1234, 0x5678}));
    EXPECT_EQ(frame.width, 1920);
  }
  EXPECT_TRUE(harness.NothingHeld());
  // Checks the number of allocations, not just what is still held, so a block taken and given back
  // at once would show as well.
  EXPECT_EQ(harness.pool->AllocCalls(), 0u);
}

// Two ways of losing a frame are tried: a listener that throws, and a pool with no block large
// enough. Neither may escape into the delivering call or leave a frame registered.
TEST_F(CaptureFramePathTest, ListenerExceptionsAndPoolExhaustionCostTheFrameOnly) {
  // The first level holds blocks of 1 << 21 bytes and the second of 1 << 23, but with no blocks to
  // give. A private pool keeps the shortage away from the harness's own.
  auto pool = std::make_shared<video::VideoFrameMemoryPool>(
      std::vector<video::MemLevelConfig>{{1 << 21, 1, 1}, {1 << 23, 0, 0}});
  auto frames = std::make_shared<video::FrameManager>(pool);
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, frames);
  capture->Init();
  int calls = 0;
  auto connection = capture->onFrame.Connect([&](int, int, VideoType, const marl::video::VideoFrame&) {
    ++calls;
    // The exception must be caught and logged on the capture side; if it left DeliverFrame, the
    // test would end here.
    throw std::runtime_error("listener");
  });
  beamora::testing::LogCapture log;
  auto source = sources->Last(Kind::Picture);
  auto frame = FakeDeliveryFrame::I420(16, 16);
  source->DeliverFrame(frame);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Contains("on frame capture, exception with error, talkId=1 type=0"));
  // The frame was registered before the listener threw, so its release must not depend on the
  // listener returning normally.
  EXPECT_EQ(frames->FrameCount(), 0u);
  // 1280x720 needs more than the first level's 2 MiB; the second is closed.
  auto big = FakeDeliveryFrame::I420(1280, 720);
  source->DeliverFrame(big);
  // The count stays at 1: the frame failed in the conversion, before any listener was called.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Contains("CaptureFrameSink::OnFrameIncoming::ConvertZrtcVideoFrame:code=[902814],talkId=[1],type=[0]"));
  EXPECT_EQ(big.LiveClones(), 0);
}

// One frame is delivered during the pause and one after the resume; only the second may be seen,
// which gives a count of 1.
TEST_F(CaptureFramePathTest, PauseDetachesTheSinkAndResumeAttachesIt) {
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
  capture->Init();
  std::atomic<int> seen{0}, paused{0}, resumed{0};
  auto frameConnection =
      capture->onFrame.Connect([&](int, int, VideoType, const marl::video::VideoFrame&) { ++seen; });
  // Pause and resume handlers run on the callback executor, so their counters are polled at the
  // end, while the frame handler runs within the delivery.
  auto pausedConnection = capture->onCapturePause.Connect([&] { ++paused; }, Fiber::GetCallbackExecutor(), "t");
  auto resumedConnection = capture->onCaptureResume.Connect([&] { ++resumed; }, Fiber::GetCallbackExecutor(), "t");
  ASSERT_TRUE(capture->Open("/tmp/pic.jpg", 16, 16));
  auto source = sources->Last(Kind::Picture);
  auto frame = FakeDeliveryFrame::I420(16, 16);
  // Starts after construction and open, so attaching the sink the first time is not counted and
  // exactly one removal and one addition remain.
  beamora::testing::LogCapture log;
  source->RaisePause();
  source->DeliverFrame(frame);
  EXPECT_TRUE(capture->IsPaused());
  source->RaiseResume();
  source->DeliverFrame(frame);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_TRUE(WaitUntil([&] { return paused == 1 && resumed == 1; }));
  EXPECT_EQ(log.Count("RemoveVideoFrameDeliverySink, talkId=1 type=0"), 1);
  EXPECT_EQ(log.Count("AddVideoFrameDeliverySink, talkId=1 type=0"), 1);
}

TEST_F(CaptureFramePathTest, DestructionStopsAndDetachesBeforeTheSourceGoes) {
  {
    // The inner scope destroys the capture without it ever having been opened. The stop must be
    // issued all the same, and before the sink is detached.
    auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
    capture->Init();
  }
  auto source = sources->Last(Kind::Picture);
  std::vector<std::string> names;
  for (const auto& call : source->Calls()) names.push_back(call.name);
  // The exact order is the point: detaching before the stop would let the source deliver to nobody
  // or to an object on its way out.
  EXPECT_EQ(names, (std::vector<std::string>{"ConnectToDeliverySink", "Stop", "DisconnectToDeliverySink"}));
  EXPECT_EQ(sources->Alive(), 0);
  EXPECT_EQ(source->SinkCount(), 0u);
  // A source the factory cannot make fails the construction.
  sources->FailNextCreate(Kind::Data, 7);
  beamora::testing::LogCapture log;
  try {
    // The constructor makes the source, so the factory's failure has to surface here as an
    // exception; no half-built capture is left to clean up.
    video::WindowCapture capture(1, VideoType::Share, harness.frames);
    ADD_FAILURE() << "constructed";
  } catch (const marl::base::exception::MarlException& e) {
    // The factory's own code 7 goes to the log only; the caller gets the general code 900599.
    EXPECT_EQ(e.Code(), 900599);
    EXPECT_STREQ(e.what(), "unknown");
  }
  EXPECT_TRUE(log.Contains("zrtc::zxcapture::IVideoCaptureSource::CreateInstance:rescode=7"));
}

}  // namespace
}  // namespace marlvideo_test

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::FakeDeliveryFrame;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using Kind = video::CaptureSourceKind;
using marl::video::VideoType;

// Does not set up cameras, since most of the tests here use pictures or shares. The one test that
// needs them adds them itself, and TearDown clears them for every test.
class CaptureLinesTest : public ::testing::Test {
 public:
  void TearDown() override {
    harness.DrainExecutors();
    sources->Uninstall();
    ClearSyntheticCameras();
  }
  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
};

TEST_F(CaptureLinesTest, RateLinesComeEveryTwoSecondsOnTheSteadyClock) {
  // Created before the input and the capture, so that they measure time on the fake clock from the
  // start.
  marl::base::threading::FakeClock clock;
  auto input = harness.MakeInput(1, VideoType::Video);
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
  capture->Init();
  auto source = sources->Last(Kind::Picture);
  auto frame = FakeDeliveryFrame::I420(16, 16);
  // No format is set, which is why the input's line shows -1 while the raw line shows 0 for I420.
  marl::video::VideoFrame posted;
  posted.width = 16;
  posted.height = 16;
  LogCapture log;
  // Feeds two separate counters: the capture counts raw frames through the source, and the input
  // counts the frames it is handed. Calling both together keeps the two counts equal.
  const auto both = [&] {
    source->DeliverFrame(frame);
    input->OnCaptureFrame(1, -1, VideoType::Video, posted);
  };
  both();  // the first frame always has its line
  EXPECT_EQ(log.Count("[mod:capture][ev:onRawFrame]"), 1);
  EXPECT_EQ(log.Count("[talkId:1][type:0][mod:capture][ev:onFrame] format:-1, width:16, height:16, frameCount:1"), 1);
  for (int i = 0; i < 9; ++i) both();
  // Frame 11 arrives at 1999 ms, one millisecond early, and must not yet produce a line.
  clock.Advance(std::chrono::milliseconds(1999));
  both();
  EXPECT_EQ(log.Count("[mod:capture][ev:onRawFrame]"), 1);
  EXPECT_EQ(log.Count("[mod:capture][ev:onFrame]"), 1);
  clock.Advance(std::chrono::milliseconds(1));
  // Frame 12 arrives at exactly 2000 ms, so the limit itself counts as elapsed. 11 frames in 2 s
  // are 5.5 per second, printed as 5.
  both();
  // 11 frames in the 2 s since the first line.
  EXPECT_EQ(log.Count("[mod:capture][ev:onRawFrame] format:0, width:16, height:16, frameCount:12, fps:5"), 1)
      << log.All();
  EXPECT_EQ(log.Count("[mod:capture][ev:onFrame] format:-1, width:16, height:16, frameCount:12, fps:5"), 1);
}

TEST_F(CaptureLinesTest, EveryThirtiethFrameIsTracedAndEveryThreeHundredthAtInfo) {
  auto capture = std::make_shared<video::ImageCapture>(1, VideoType::Video, harness.frames);
  capture->Init();
  auto source = sources->Last(Kind::Picture);
  auto frame = FakeDeliveryFrame::I420(16, 16);
  // The traced lines are at debug level and would be dropped at the default. The level is put back
  // before the checks, so that a failed one cannot leave it changed.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  LogCapture log;
  // The frames are numbered 0 to 300. The multiples of 30 among them are 0, 30 and so on up to
  // 300, which makes 11 lines; 0 and 300 are also multiples of 300 and come at info.
  for (int i = 0; i < 301; ++i) source->DeliverFrame(frame);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
  // The data size is that of a 16x16 I420 frame: 256 bytes of luma and twice 64 of chroma, 384 in
  // all.
  EXPECT_EQ(log.Count({"on frame capture, talkId=1 type=0 frameCount=", "width=16 height=16 format=0 planeSize=3 "
                                                                       "dataSize=384"}),
            11);
  EXPECT_EQ(log.Count({"[info]", "on frame capture, talkId=1 type=0 frameCount=0 width"}), 1);
  EXPECT_EQ(log.Count({"[info]", "on frame capture, talkId=1 type=0 frameCount=300 width"}), 1);
  EXPECT_EQ(log.Count({"[debug]", "on frame capture, talkId=1 type=0 frameCount=30 width=16 height=16 format=0"}), 1);
  EXPECT_TRUE(harness.NothingHeld());
}

TEST_F(CaptureLinesTest, SourceFailuresReachTheInputOnTheCallbackExecutor) {
  auto input = harness.MakeInput(3, VideoType::Share);
  InputRecorder recorder;
  recorder.Attach(*input);
  marl::video::ShareWindow window;
  window.handle = 5;
  window.screenWidth = 64;
  window.screenHeight = 64;
  harness.OnLogic([&] { input->StartShareCapture(window, false); });
  LogCapture log;
  // Two different failures are raised, and the test expects the input to count one.
  sources->Last(Kind::Data)->RaiseFailed();
  sources->Last(Kind::Data)->RaiseMagFailed();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::failed) == 1; }));
  EXPECT_TRUE(log.Contains("on capture failed, talkId=3 type=1"));
  EXPECT_TRUE(input->HasCapture()) << "a failed capture stays until it is stopped";
  // A failed capture still occupies the input, so it has to be stopped before the picture can
  // start.
  harness.OnLogic([&] { input->StopCapture(); });

  // A picture's failure handler is connected once its open succeeded.
  harness.OnLogic([&] { input->StartVideoCapture({"/tmp/p.jpg", video::CaptureInfo::kPicture, 64, 64, 2}); });
  // A failure raised before this connection exists would be missed. Waiting for the count to reach
  // 1 makes sure that the open has ended and the handler is in place.
  ASSERT_TRUE(WaitUntil([&] { return input->ShareConnectionCount() == 1; }));
  sources->Last(Kind::Picture)->RaiseFailed();
  // The recorder is still the one from the share, so its count goes on from 1 to 2.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Get(&InputRecorder::failed) == 2; }));
  harness.OnLogic([&] { input->Release(); });
  EXPECT_FALSE(input->HasCapture());
}

TEST_F(CaptureLinesTest, MirrorOrientationAndFrameRateReachTheSource) {
  auto input = harness.MakeInput(3, VideoType::Share);
  marl::video::ShareWindow window;
  window.handle = 5;
  window.screenWidth = 64;
  window.screenHeight = 64;
  harness.OnLogic([&] { input->StartShareCapture(window, false); });
  auto source = sources->Last(Kind::Data);
  // Values 1 to 3 are passed on as they are; 4 and -1 lie outside that range and reach the source
  // as 0.
  for (int mirror : {1, 2, 3, 4, -1}) input->SetCaptureMirrorType(mirror);
  // With a share running, the update goes straight to the source. The single entry in the list of
  // rates shows that the start did not send one of its own.
  input->UpdateCaptureFrameRate(24);
  input->SetScreenDetectDirtyRegion(true);
  EXPECT_TRUE(input->GetCurrentCapture()->SetOrientation(90));
  std::vector<int64_t> mirrors;
  std::vector<int64_t> rates;
  for (const auto& call : source->Calls()) {
    if (call.name == "UpdateCapturedMirrorStatus") mirrors.push_back(call.args.at(0));
    if (call.name == "UpdateCaptureFrameRate") rates.push_back(call.args.at(0));
  }
  EXPECT_EQ(mirrors, (std::vector<int64_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(rates, std::vector<int64_t>{24});
  EXPECT_EQ(source->Count("SetScreenDetectDirtyRegion"), 1);
  EXPECT_EQ(source->Count("UpdateCapturedImageOrientation"), 1);
  harness.OnLogic([&] { input->StopCapture(); });
}

// A camera's deleter may remove only its own registration. Three captures of one camera are made:
// the first is registered and dies, the second takes its place, and the third dies without ever
// having been opened.
TEST_F(CaptureLinesTest, ACameraDeleterLeavesANewerRegistrationInPlace) {
  ASSERT_TRUE(UseDefaultSyntheticCameras(2));
  const video::CaptureInfo info{"beamora-fake-camera-1", video::CaptureInfo::kCamera, 640, 480, 30};
  auto first = harness.cameras->CreateCameraCapture(1, VideoType::Video, info);
  ASSERT_TRUE(harness.cameras->OpenCamera(first, info));
  // The first one dies while a second is registered for the same camera.
  auto second = harness.cameras->CreateCameraCapture(2, VideoType::Video, info);
  first->StopCapture();
  first.reset();
  EXPECT_EQ(harness.cameras->GetCameraCapture(info.source), nullptr);
  ASSERT_TRUE(harness.cameras->OpenCamera(second, info));
  auto third = harness.cameras->CreateCameraCapture(3, VideoType::Video, info);
  // All three captures share the camera's id, so a deleter going by the id alone would remove the
  // entry of the second.
  third.reset();  // never registered: the deleter must not remove the second
  EXPECT_EQ(harness.cameras->GetCameraCapture(info.source), second);
  // A null capture is answered with false and not with an exception.
  EXPECT_FALSE(harness.cameras->OpenCamera(nullptr, info));
}

}  // namespace
}  // namespace marlvideo_test
