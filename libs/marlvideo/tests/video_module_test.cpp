// The video module: registration by app type, start and stop, the relays
// of a session's signals, the session requests, the refusal rule, the
// operations not available yet, the cursor state, the mask buffers and
// frame allocation, over the scripted RTC engine.

#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/drain.h"
#include "cast_stream_info.h"
#include "fake_camera_device.h"
#include "fake_engine_frame.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_video_fake.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/algorithm/standard_time.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/capture/capture.h"
#include "marl/capture_ipc/capture_ipc.h"
#include "marl/entry2/entry2.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/dump/video_dump_manager.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/module/video_impl.h"
#include "marl/video/session/avc_session.h"
#include "marl/video/session/video_sink.h"
#include "marl/video/video.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/stream_ids.h"
#include "beamora/testing/fake_capture_source.h"
#include "marl/video_profile/video_profile_impl.h"
#include "marl/video_setting/video_setting_impl.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::FakeVideoEngine;
using beamora::testing::FakeVideoEngineFactory;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::exception::MarlException;
using marl::base::module::ModuleManager;
using marl::base::threading::Fiber;
using marl::base::threading::ScopedSignalConnection;
using marl::entry2::Entry2;
using namespace std::chrono_literals;

// Loads the library and returns the module list that its exported function fills in. The handle is
// deliberately left open: the factories and type information in the result point into the library,
// so unloading it would leave them dangling. When the symbol isn't found, the list comes back
// empty and the callers' checks fail rather than crash.
marl::base::module::ComponentModules LibraryModules() {
  void* library = dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  // dlsym hands back a plain address, so the compiler can't check this cast. The exported function
  // has to keep exactly the signature that GetComponentModulesFunction declares, or the call below
  // is undefined.
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  marl::base::module::ComponentModules modules;
  if (get) get(modules);
  return modules;
}

TEST(VideoModuleRegistration, AppTypesSelectTheModules) {
  auto modules = LibraryModules();
  // Answers whether the library would make a module of this interface for an app type. The first
  // entry with the type decides, so a second entry for the same interface would go unseen. A type
  // that isn't listed counts as not made.
  auto made = [&](const std::type_info& type, const std::string& appType) {
    for (const auto& entry : modules.modules) {
      if (entry.type == std::type_index(type)) return entry.appTypes.count(appType) != 0;
    }
    return false;
  };
  struct Case {
    std::string appType;
    bool video, capture, captureIpc;
  };
  // Expected modules per app type. The empty app type gets the IPC part without a capture module,
  // "transcode" and "castScreenSlave" get video alone, and a name the library doesn't know, here
  // "nothing", gets none of the three. A module that gains or loses an app type needs its row
  // changed here.
  const std::vector<Case> cases = {
      {"", true, false, true},           {"zm", true, true, true},          {"ovo", true, true, true},
      {"agent", true, true, true},       {"transcode", true, false, false}, {"castScreenSlave", true, false, false},
      {"ovoPhone", true, true, false},   {"whiteBoard", true, true, false}, {"castScreen", true, true, false},
      {"osd", true, true, false},        {"hardware", true, true, false},   {"zmk", true, true, false},
      {"zmrSlave", true, true, false},   {"assist", true, true, false},     {"nothing", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(made(typeid(marl::video::Video), c.appType), c.video) << c.appType;
    EXPECT_EQ(made(typeid(marl::capture::Capture), c.appType), c.capture) << c.appType;
    EXPECT_EQ(made(typeid(marl::capture_ipc::CaptureIpc), c.appType), c.captureIpc) << c.appType;
  }
  // rfind with start position 0 can match only at the beginning, so this is a prefix test: a
  // result of 0 means the version starts with the text, while a match further in gives npos.
  EXPECT_EQ(modules.version.rfind("unknown(b=,c=", 0), 0u) << modules.version;
  EXPECT_NE(modules.version.find(",asan=0)"), std::string::npos);
  // The capture placeholder opens nothing and keeps one signal block.
  for (const auto& entry : modules.modules) {
    if (entry.type != std::type_index(typeid(marl::capture::Capture))) continue;
    // The factory is called directly, outside the module manager, and returns a base pointer. The
    // cast checks that the entry filed under the Capture type really makes an object with that
    // interface.
    auto capture = std::dynamic_pointer_cast<marl::capture::Capture>(entry.factory());
    ASSERT_TRUE(capture);
    EXPECT_FALSE(capture->OpenWindows({}));
    // Two calls must return the same object. If GetSignals built a new block per call, handlers
    // connected through one reference would not be there when the module emits through another.
    EXPECT_EQ(&capture->GetSignals(), &capture->GetSignals());
  }
}

// The framework started with each app type over the library: the video
// module starts, and the capture handlers are connected only where a capture
// module exists and the app is not the agent.
TEST(VideoModuleLifecycle, StartAndStopPerAppType) {
  LibraryModules();  // loads the library, so the framework finds its modules
  struct Case {
    std::string appType;
    bool captureModule;
    size_t frameHandlers;
  };
  // One row per combination: no capture module, a capture module in the agent process whose
  // signals stay unconnected, and a capture module with one handler on the frame signal and one on
  // the failure signal.
  for (const auto& c : std::vector<Case>{{"", false, 0}, {"agent", true, 0}, {"zm", true, 1}}) {
    LogCapture log;
    Entry2::Create();
    // Zero stands for "no answer yet", so the wait below ends on any result, success or not. The
    // value is atomic because the callback may run on another thread than the one that polls here.
    std::atomic<int> code{0};
    Entry2::Start(c.appType, [&](int result, const std::string&) { code = result; });
    ASSERT_TRUE(WaitUntil([&] { return code != 0; })) << c.appType;
    // The wait proves only that the start was answered. This line checks which answer came, so a
    // start that fails quickly shows its code here instead of running into the timeout.
    EXPECT_EQ(code, 900200) << c.appType;
    auto video = ModuleManager::GetInstance()->TryGet<marl::video::Video>().lock();
    ASSERT_TRUE(video) << c.appType;
    EXPECT_TRUE(log.Contains("module on start"));
    EXPECT_TRUE(log.Contains("appMode " + c.appType));
    // The library's camera device module is made for each of these app
    // types; the module follows its camera list.
    EXPECT_FALSE(log.Contains("device module not find")) << c.appType;
    auto cameras = ModuleManager::GetInstance()->TryGet<marl::camera_device::Device>().lock();
    ASSERT_TRUE(cameras) << c.appType;
    // Exactly one handler is expected. A start that connected twice would give 2 and would handle
    // a plugged camera two times.
    EXPECT_EQ(cameras->GetSignals().onCamerasAdded.Size(), 1u) << c.appType;
    EXPECT_EQ(cameras->GetSignals().onCamerasRemoved.Size(), 1u) << c.appType;
    auto capture = ModuleManager::GetInstance()->TryGet<marl::capture::Capture>().lock();
    EXPECT_EQ(static_cast<bool>(capture), c.captureModule) << c.appType;
    if (!c.captureModule) {
      // Starting without a capture module is allowed, as the result code above shows, but it has
      // to leave an error line in the log.
      EXPECT_TRUE(log.Contains("error = [")) << c.appType;
    }
    if (capture) {
      EXPECT_EQ(capture->GetSignals().onCaptureFrame.Size(), c.frameHandlers) << c.appType;
      EXPECT_EQ(capture->GetSignals().onCaptureFailed.Size(), c.frameHandlers) << c.appType;
    }
    Entry2::Stop();
    EXPECT_TRUE(log.Contains("module on stop"));
    // The strong reference taken before the stop keeps the capture module alive, so its signal
    // block can still be read here to see that the video module disconnected itself.
    if (capture) {
      EXPECT_EQ(capture->GetSignals().onCaptureFrame.Size(), 0u);
    }
    EXPECT_EQ(cameras->GetSignals().onCamerasAdded.Size(), 0u) << c.appType;
    // The test's own references go before Destroy. Otherwise the modules would outlive the
    // framework they were made in and be destroyed at the end of the loop body, after it is gone.
    video.reset();
    capture.reset();
    cameras.reset();
    Entry2::Destroy();
  }
}

// The shared window's rectangle becomes `width` × `height` at the screen's
// corner.
void RaiseWindowSize(beamora::testing::FakeCaptureSource& source, int width, int height) {
  // Only the right and bottom edges are set. Left and top keep their default values, so a call
  // with 960 and 540 describes the rectangle from the corner to (960, 540).
  zrtc::zxcapture::VideoScreenInfo info;
  info.rectValid = true;
  info.appRectInMonitor.right = width;
  info.appRectInMonitor.bottom = height;
  source.RaiseScreenInfo(info);
}

// The module made directly, with the video profile filed beside it.
class VideoModuleTest : public ::testing::Test {
 protected:
  // Builds the surroundings in the order the module needs: the framework first, then the modules
  // it may look up, then the video module itself. The start runs on the logic executor and Sync
  // returns when it is done, so a test body begins with a started module.
  void SetUp() override {
    Entry2::Create();
    profile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
    // Filed under the interface type, not the implementation type, because lookups such as TryGet
    // name the interface. Filing it under VideoProfileImpl would make it impossible to find by
    // that name.
    ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_profile::VideoProfile)), profile);
    // A derived fixture adds its modules at this point. Later would be too late for them to be
    // there when the video module starts.
    AddModules();
    module = std::make_shared<VideoImpl>();
    Fiber::Sync([this] { module->OnStart(); }, Fiber::GetLogicExecutor(), "test.start");
  }
  // Undoes SetUp backwards: the module is stopped on the executor it was started on, then
  // released, and only then are the filed modules cleared and the framework destroyed. The module
  // must not outlive the executors that its jobs run on.
  void TearDown() override {
    Fiber::Sync([this] { module->OnStop(); }, Fiber::GetLogicExecutor(), "test.stop");
    module.reset();
    profile.reset();
    ModuleManager::GetInstance()->Clear();
    Entry2::Destroy();
  }

  // Modules filed before the video module is made.
  virtual void AddModules() {}

  // Runs `job` on the logic executor, as the client API does.
  template <typename F>
  auto OnLogic(F&& job) {
    // Blocks until the job has ended and passes its result back. That is why callers may capture
    // locals by reference. An exception thrown in the job reaches the caller too, and the tests
    // that expect a MarlException rely on it.
    return Fiber::Sync(std::forward<F>(job), Fiber::GetLogicExecutor(), "test.op");
  }

  // The share capture of a 1280 × 720 screen at 30 fps.
  void StartScreenCapture() {
    // Encoder sizes in the window tests are compared with values other than this 1280 × 720, so a
    // later size can't be mistaken for the one the capture began with.
    ShareInfo screen;
    screen.handle = 1;
    screen.screenWidth = 1280;
    screen.screenHeight = 720;
    screen.maxSampleRate = 30;
    OnLogic([&] { module->StartShareCapture2(screen); });
  }

  // A fixture member exists before SetUp runs and is destroyed after TearDown, so the scripted
  // factory is in place for the whole life of the module and of the engines its sessions make.
  FakeVideoEngineFactory engines;
  std::shared_ptr<marl::video_profile::VideoProfile> profile;
  // Held by the test alone and not filed in the module manager. Tests therefore call it directly,
  // and TearDown decides when it goes.
  std::shared_ptr<VideoImpl> module;
};

// The camera device module's list decides the per-camera previews: none at
// all gives the preview of camera -1; with "video.multi_preview.enable" each
// listed, added camera gets one and a removed one loses it; with 0 the
// changes are only logged. A preview's frames go out under its camera id.
TEST_F(VideoModuleTest, CameraPreviewsFollowTheCameraList) {
  using Info = marl::camera_device::DeviceInfo;
  // The device name follows the number, so camera(3) is "cam3" with vId 3. The previews are looked
  // up by vId.
  auto camera = [](int vId) {
    Info info;
    info.deviceId = "cam" + std::to_string(vId);
    info.vId = vId;
    return info;
  };
  struct Case {
    const char* name;
    int multiPreview;
    std::vector<Info> atStart;
    std::vector<int> previewsAtStart;
    std::vector<int> previewsAfterChanges;  // after adding 5 and 3, then removing 3
  };
  // Traced for "two cameras": the start makes previews 3 and 4, adding 5 and 3 brings only 5
  // because 3 is already there, and removing 3 leaves {4, 5}. In "no camera" the preview -1 stays
  // although camera 5 has arrived.
  const std::vector<Case> cases = {
      {"no camera", 1, {}, {-1}, {-1, 5}},
      {"no camera, multi preview off", 0, {}, {-1}, {-1}},
      {"two cameras", 1, {camera(3), camera(4)}, {3, 4}, {4, 5}},
      {"multi preview off", 0, {camera(3)}, {}, {}},
  };
  auto device = std::make_shared<marlvideo_test::FakeCameraDevice>();
  // The fixture's own module started before this device was filed, so each case below makes and
  // starts another VideoImpl that can find it.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::camera_device::Device)), device);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device->cameras = c.atStart;
    // Has to be set before the start, as the start already decides which previews are made.
    marl::base::profile::ProfileSet("video.multi_preview.enable", c.multiPreview);
    LogCapture log;
    auto video = std::make_shared<VideoImpl>();
    OnLogic([&] { video->OnStart(); });
    // Asks the session manager for a fixed set of ids in ascending order, which makes the answer
    // comparable with the table as a plain vector. A preview under an id outside this set would
    // not be noticed.
    auto previews = [&] {
      std::vector<int> held;
      for (int id : {-1, 3, 4, 5}) {
        if (OnLogic([&] { return video->GetSessionManager()->GetCameraPreview(id) != nullptr; })) held.push_back(id);
      }
      return held;
    };
    EXPECT_EQ(previews(), c.previewsAtStart);
    auto& signals = device->GetSignals();
    // Camera 3 is added and then removed by two separate signals, so the case also covers a camera
    // whose removal follows straight after its arrival.
    signals.onCamerasAdded(std::vector<Info>{camera(5), camera(3)});
    signals.onCamerasRemoved(std::vector<Info>{camera(3)});
    // The signals are handled on another thread, so the log line of the last handler is awaited
    // first. Draining the logic executor afterwards makes sure that the work around that line has
    // ended before the previews are counted.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("VideoImpl::OnCamerasRemoved video.multi_preview.enable= ["); }));
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(previews(), c.previewsAfterChanges);

    // Zero means that the case leaves no preview to try, which works because no camera in the
    // table has the id 0. Otherwise the last one is taken: 5 where multi preview is on, and -1 for
    // the case without cameras where it is off.
    const int shown = c.previewsAfterChanges.empty() ? 0 : c.previewsAfterChanges.back();
    if (shown != 0) {
      std::vector<int> tags;
      // Connected without an executor, so the handler runs inside the emitting call. The plain
      // vector needs no lock and can be compared directly after the emit.
      ScopedSignalConnection frames = video->GetSignals().onLocalPreviewFrame2.Connect(
          [&](int tag, const VideoFrame&) { tags.push_back(tag); });
      auto input = OnLogic([&] { return video->GetSessionManager()->GetCameraPreview(shown); });
      VideoFrame frame;
      frame.frameId = 77;
      // Fires the input's own signal in place of a real camera. The tag passed on must be the
      // preview's camera id, which is how observers tell several previews apart.
      input->onCaptureFrame(0, shown, VideoType::Video, frame);
      EXPECT_EQ(tags, std::vector<int>{shown});
    }
    // Stopped before the next case begins: all cases share one device object, and a module still
    // connected to it would react to the next case's camera signals as well.
    OnLogic([&] { video->OnStop(); });
    video.reset();
  }
  marl::base::profile::ProfileSet("video.multi_preview.enable", 0);
}

TEST_F(VideoModuleTest, CastRoadPacketsKeyFramesAndStats) {
  LogCapture log;
  module->SetStreamIdEnable(false);
  EXPECT_TRUE(log.Contains("SetStreamIdEnable enable = false"));
  OnLogic([&] { module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m')); });
  // A session with a video input gets the full set of 25 relays. The count is what the release at
  // the end of the test must bring back to 0, so a relay added to the module changes this number.
  EXPECT_EQ(module->SessionRelayCount(7, VideoType::Share), 25u);
  // A session without a video input gets relays 1–6 and 14–25.
  auto custom = module->GetSessionManager()->CreateCustomSession(8, VideoType::Video, nullptr);
  module->InitVideoSession(8, VideoType::Video, custom);
  // Six relays and another twelve make 18. The seven missing ones, 7 to 13, are those that need a
  // video input.
  EXPECT_EQ(module->SessionRelayCount(8, VideoType::Video), 18u);
  // The session exists but hasn't been started, and asking for its stats is an error with a code
  // of its own. ADD_FAILURE is reached only if nothing was thrown. The same request succeeds
  // further down, once the session runs.
  try {
    OnLogic([&] { module->GetVideoStats(7, VideoType::Share); });
    ADD_FAILURE();
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902818);
  }
  // Connected before the session starts, because the notice is sent during the start and a later
  // connection would miss it.
  std::atomic<int> joined{0};
  ScopedSignalConnection joinedConnection = module->GetSignals().onSessionJoined.Connect(
      [&](int, VideoType, MediaDirection) { ++joined; }, Fiber::GetCallbackExecutor(), "test.joined");
  OnLogic([&] { module->StartShareSession(7, {MediaDirection::Send, ShareMode::Document}); });
  EXPECT_TRUE(module->IsShareSessionStart(7));
  // The talk has only a share session, so the started state must be kept per video type: starting
  // the share must not make the talk's video look started.
  EXPECT_FALSE(module->IsVideoSessionStart(7));
  EXPECT_TRUE(WaitUntil([&] { return joined == 1; }));

  std::mutex mutex;
  std::vector<std::vector<unsigned char>> packets;
  // This connection names no executor, so packets are handed over on the engine's sending thread
  // and in order. The key frame connection below goes through the callback executor instead, which
  // is why one result is read at once and the other is awaited.
  ScopedSignalConnection data = module->GetDataSignals().onSendAvcNetData.Connect(
      [&](int talk, VideoType type, const std::vector<unsigned char>& bytes, NetStreamType netType) {
        EXPECT_EQ(talk, 7);
        EXPECT_EQ(type, VideoType::Share);
        EXPECT_EQ(netType, NetStreamType::Data);
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(bytes);
      });
  std::atomic<int> keyRequests{0};
  ScopedSignalConnection key = module->GetDataSignals().onRequestKeyFrame.Connect(
      [&](int talk, VideoType, int ssrc) {
        EXPECT_EQ(talk, 7);
        EXPECT_EQ(ssrc, 99);
        ++keyRequests;
      },
      Fiber::GetCallbackExecutor(), "test.key");
  // The engine was made by StartShareSession, so it can only be fetched after that call.
  auto engine = engines.Last();
  // The fake's events are fired on its engine thread, as a real engine would do, and not on the
  // test's thread. The value 99 in the event has to arrive as the ssrc argument of the request.
  FakeVideoEngine::RunOnThread([&] {
    engine->FireSendData(std::vector<uint8_t>{0x80, 96, 0, 1});
    engine->FireEvent(zrtc::kEventKeyFrameRequired, {99});
  });
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return keyRequests == 1; }));

  // The stream type picks the engine's entry point: a packet marked Signal has to go in as RTCP.
  OnLogic([&] { module->PushVideoNetData(7, VideoType::Share, {0x81, 206, 0, 2}, NetStreamType::Signal); });
  EXPECT_EQ(engine->CountOf("InputRtcp"), 1u);
  // The two requests point in opposite directions and are easy to swap. RequestKeyFrame must end
  // in the engine's call of the same name, while RequestKeyFrameToPeer must end in
  // RequestRecvKeyFrame.
  OnLogic([&] { module->RequestKeyFrame(7, VideoType::Share); });
  EXPECT_EQ(engine->CountOf("RequestKeyFrame"), 1u);
  OnLogic([&] { module->RequestKeyFrameToPeer(7, VideoType::Share); });
  EXPECT_EQ(engine->CountOf("RequestRecvKeyFrame"), 1u);
  zrtc::ChannelStats send;
  send.width = 1280;
  // The engine counts in kilobits and the module's stats in bits, so 900 here is expected as 900 ×
  // 1000 = 900000 below.
  send.kbps = 900;
  engine->SetSendStats(send);
  auto stats = OnLogic([&] { return module->GetVideoStats(7, VideoType::Share); });
  EXPECT_EQ(stats.send.width, 1280);
  EXPECT_EQ(stats.send.bitRate, 900000);
  EXPECT_EQ(OnLogic([&] { return module->GetSignalBarLevel(7); }), 0);

  // Connected while the session still runs, so a stop notice that slipped through during the
  // release would be counted.
  std::atomic<int> stopped{0};
  ScopedSignalConnection stoppedConnection = module->GetSignals().onSessionStopped.Connect(
      [&](int, VideoType, MediaDirection) { ++stopped; }, Fiber::GetCallbackExecutor(), "test.stopped");
  OnLogic([&] { module->ReleaseSession(7, VideoType::Share); });
  EXPECT_EQ(module->SessionRelayCount(7, VideoType::Share), 0u);
  EXPECT_TRUE(engine->Released());
  // A check for "nothing arrived" means little while posted jobs may still wait. Draining the
  // callback executor first makes a late notice show up in the counter.
  beamora::testing::Drain(Fiber::GetCallbackExecutor());
  // Release stops the session; the relay was removed first, so nothing relays it.
  EXPECT_EQ(stopped, 0);
  // The log was captured from the first line of the test. The Base64 form of thirty 'm' bytes, the
  // letter the cast info was made with, must not appear in it: stream key material stays out of
  // the logs.
  EXPECT_FALSE(log.Contains(marl::base::algorithm::Base64Encode(std::string(30, 'm'))));
}

TEST_F(VideoModuleTest, SessionEventFanOut) {
  module->SetStreamIdEnable(false);
  OnLogic([&] { module->CreateAvcSession(3, VideoType::Video, marlvideo_test::CastInfo('m')); });
  // The session is fetched so that its event signal can be fired by hand. No engine and no started
  // session are needed to test the fan-out.
  auto session = module->GetSessionManager()->GetSession(3, VideoType::Video);
  std::mutex mutex;
  std::vector<std::string> seen;
  // Called on the callback executor while the test thread clears and compares the list, hence the
  // lock.
  auto record = [&](std::string name) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(name));
  };
  // All connections share one executor, so the recorded order is the order in which the module
  // emitted: the general event first, then the special one.
  auto callback = Fiber::GetCallbackExecutor();
  auto& signals = module->GetSignals();
  std::vector<ScopedSignalConnection> connections;
  connections.emplace_back(signals.onVideoEvent.Connect(
      [&](int, VideoType, MediaDirection, VideoEvent event) { record("event " + std::to_string(static_cast<int>(event))); },
      callback, "t"));
  connections.emplace_back(signals.onSessionStarted.Connect([&](int, VideoType, MediaDirection) { record("started"); }, callback, "t"));
  connections.emplace_back(signals.onSessionStopped.Connect([&](int, VideoType, MediaDirection) { record("stopped"); }, callback, "t"));
  connections.emplace_back(signals.onSessionRecovering.Connect([&](int, VideoType, MediaDirection) { record("recovering"); }, callback, "t"));
  connections.emplace_back(signals.onSessionBroken.Connect([&](int, VideoType, MediaDirection) { record("broken"); }, callback, "t"));
  connections.emplace_back(signals.onVideoEvent17.Connect([&](int, VideoType) { record("17"); }, callback, "t"));
  struct Case {
    int code;
    std::vector<std::string> expected;
  };
  // Every code goes out as a general event. Codes 0 to 3 and 17 also raise a signal of their own,
  // and 5 stands for the codes that have none. A second signal for one code would show as an extra
  // entry.
  for (const auto& c : std::vector<Case>{{0, {"event 0", "started"}},
                                         {1, {"event 1", "stopped"}},
                                         {2, {"event 2", "recovering"}},
                                         {3, {"event 3", "broken"}},
                                         {17, {"event 17", "17"}},
                                         {5, {"event 5"}}}) {
    {
      // The inner block ends before the emit. The handlers take the same mutex, so draining the
      // executor with it still held would wait forever.
      std::lock_guard<std::mutex> lock(mutex);
      seen.clear();
    }
    session->onVideoEvent(3, VideoType::Video, MediaDirection::Send, static_cast<VideoEvent>(c.code));
    beamora::testing::Drain(callback);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, c.expected) << c.code;
  }
}

TEST_F(VideoModuleTest, UpdateVideoSessionDecisions) {
  LogCapture log;
  module->SetStreamIdEnable(false);
  OnLogic([&] { module->CreateAvcSession(4, VideoType::Video, marlvideo_test::CastInfo('m')); });
  struct Step {
    MediaDirection direction;
    bool started;
    size_t engines;
    const char* line;
  };
  // The engine count is a running total. Starting with Send makes the first engine, repeating Send
  // makes none, widening to SendRecv replaces it with a second one, and stopping leaves the total
  // at 2. Direction None before the first start is no change, since nothing is running.
  const std::vector<Step> steps = {
      {MediaDirection::None, false, 0, "nothing change with new direction, ignore."},
      {MediaDirection::Send, true, 1, "[mod:session][ev:start] direction:1"},
      {MediaDirection::Send, true, 1, "nothing change with new direction, ignore."},
      {MediaDirection::SendRecv, true, 2, "update direction=3"},
      {MediaDirection::None, false, 2, "[mod:session][ev:stop]"},
  };
  for (const auto& step : steps) {
    // Cleared for each step because two steps expect the same "nothing change" line, and the first
    // one would otherwise satisfy the check of the second.
    log.Clear();
    OnLogic([&] { module->UpdateVideoSession(4, step.direction); });
    EXPECT_EQ(module->IsVideoSessionStart(4), step.started) << static_cast<int>(step.direction);
    EXPECT_EQ(engines.CreateCalls(), step.engines) << static_cast<int>(step.direction);
    EXPECT_TRUE(log.Contains(step.line)) << step.line;
  }
  try {
    // Talk 4 has a video session but no share session. The share update must not fall back to the
    // video one, so it ends in 902802, the code for a session that isn't there.
    OnLogic([&] { module->UpdateShareSession(4, {MediaDirection::Send, ShareMode::Document}); });
    ADD_FAILURE();
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902802);
  }
}

TEST_F(VideoModuleTest, RefusalRuleInStreamIdMode) {
  // Stream id mode is on by default, and the whole test rests on it, so a changed default stops
  // the test here.
  ASSERT_TRUE(module->GetStreamIdEnable());
  LogCapture log;
  // Each name must be the text the module logs after "don't support". The log isn't cleared
  // between entries and is searched by part of a line, so an entry whose name begins another one
  // has to come first: StartShareCapture is counted before StartShareCaptureWithImage adds a line
  // that would match it too.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"PostVideoFrame", [&] { module->PostVideoFrame(1, 1, {}, {}); }},
      {"PostCursorFrame", [&] { module->PostCursorFrame(1, 1, {}, {}); }},
      {"StartVideoCaptureWithCamera", [&] { module->StartVideoCaptureWithCamera(1, {}); }},
      {"StartVideoCaptureWithImage", [&] { module->StartVideoCaptureWithImage(1, "x", {}); }},
      {"StopVideoCapture", [&] { module->StopVideoCapture(1); }},
      {"StartCameraPreview", [&] { module->StartCameraPreview({}); }},
      {"StopCameraPreview", [&] { module->StopCameraPreview(); }},
      {"StartShareCapture", [&] { module->StartShareCapture(1, {}); }},
      {"StartShareCaptureWithImage", [&] { module->StartShareCaptureWithImage(1, "x", {}); }},
      {"SetIncludeWindows", [&] { module->SetIncludeWindows(1, {}); }},
      {"StopShareCapture", [&] { module->StopShareCapture(1); }},
      {"CustomStartVideoCaptureWithCamera", [&] { module->CustomStartVideoCaptureWithCamera(1, "", {}, 1); }},
      {"SetNotNecessaryWindows", [&] { module->SetNotNecessaryWindows(1, {}); }},
      {"GetVideoFrame", [&] { EXPECT_FALSE(module->GetVideoFrame(1, VideoType::Video, 1, PixelFormat{}, 0, 1, 1)); }},
  };
  for (const auto& [name, call] : refused) {
    // A refusal is a log line and a harmless return, not an exception. Old callers may keep
    // calling these operations in stream id mode without breaking.
    EXPECT_NO_THROW(OnLogic(call)) << name;
    EXPECT_EQ(log.Count(std::string("don't support ") + name), 1) << name;
  }
  // The per-frame refusals are written for the first call and then every 300th.
  for (int i = 0; i < 600; ++i) module->PostVideoFrame(1, 1, {}, {});
  // The table made one call and the loop 600 more, 601 in all. Lines are written for calls 1, 301
  // and 601, which makes 3.
  EXPECT_EQ(log.Count("don't support PostVideoFrame"), 3);
  // SetNotFilterProcess is not refused: it reaches the missing session.
  try {
    OnLogic([&] { module->SetNotFilterProcess(1, {}); });
    ADD_FAILURE();
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902802);
  }
}

// Without stream ids the instance effect operations reach the module's
// effect manager for the two directions only; with no plug-in there is no
// handle, so nothing runs and the queries answer false.
TEST_F(VideoModuleTest, InstanceEffectOperationsByDirection) {
  module->SetStreamIdEnable(false);
  LogCapture log;
  // One query is for the local side, talk 0 and user 0, and one for a remote user. The third names
  // a direction that doesn't exist and must be dropped before it gets to a manager.
  EXPECT_FALSE(module->InstanceIsEffectStart(0, 0, "direct_out", "invert"));
  EXPECT_FALSE(module->InstanceIsEffectStart(3, 7, "direct_in", "invert"));
  EXPECT_FALSE(module->InstanceIsEffectStart(3, 7, "sideways", "invert"));
  // This call and the next return nothing, so the log lines checked below are the only sign of
  // where they ended. The local variant carries no ids and arrives as talk 0 and user 0.
  module->InstanceSetParam(3, 7, "direct_in", "invert", "p");
  module->LocalSetEffectEnable("invert", true);
  EXPECT_EQ(log.Count("Is Effect Start, Talk Id(0), User Id(0), Effect Name(invert)Failed For Not Found Efx Handle"), 1);
  // Two queries named talk 3 and user 7, yet one line is expected: the one with the direction
  // "sideways" must leave no trace in the effect manager.
  EXPECT_EQ(log.Count("Is Effect Start, Talk Id(3), User Id(7), Effect Name(invert)Failed For Not Found Efx Handle"), 1)
      << "the unknown direction reached no manager";
  EXPECT_EQ(log.Count("Set Param, Talk Id(3), User Id(7), Effect Name(invert, Param(p) Failed For Not Found Efx Handle"), 1);
  EXPECT_EQ(log.Count("Start Effect, Talk Id(0), User Id(0), Effect Name(invert) Failed For Not Found Efx Handle"), 1);
  EXPECT_FALSE(module->IsEffectSupport("invert", "invert")) << "no effect plug-in ships";
}

TEST_F(VideoModuleTest, CursorStateWithRemoteInput) {
  module->SetStreamIdEnable(false);
  OnLogic([&] { module->CreateAvcSession(5, VideoType::Share, marlvideo_test::CastInfo('m')); });
  auto callback = Fiber::GetCallbackExecutor();
  auto& signals = module->GetSignals();
  std::mutex mutex;
  std::vector<std::string> seen;
  auto record = [&](std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(text));
  };
  // The change and frame handlers run inside the call that delivers the cursor, while the hide
  // handler is posted to the callback executor. The mutex covers this mix of threads.
  std::vector<ScopedSignalConnection> connections;
  connections.emplace_back(signals.onVideoCursorChanged.Connect(
      [&](int, VideoType, const CursorFrame&, int user) { record("changed " + std::to_string(user)); }));
  connections.emplace_back(signals.onVideoCursorFrame.Connect([&](int, VideoType, const CursorFrame& frame, int user) {
    // The frame carries its image as an address stored in an integer. The handler records the
    // first byte, or -1 for a null address, so 0xaa reads as 170 and a blanked image as 0.
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
    record("frame " + std::to_string(user) + " " + std::to_string(bytes ? bytes[0] : -1));
  }));
  connections.emplace_back(signals.onShareCursorHideState.Connect(
      [&](int, int user, bool hidden) { record("hide " + std::to_string(user) + " " + std::to_string(hidden)); },
      callback, "t"));
  // Collects what was seen since the last call and empties the list. The drain comes before the
  // lock, since a waiting hide handler needs the mutex to finish. As the result is sorted, the
  // order between the signals is not tested.
  auto take = [&] {
    beamora::testing::Drain(callback);
    std::lock_guard<std::mutex> lock(mutex);
    auto out = seen;
    seen.clear();
    // The hide notice is posted; the frames are synchronous.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<uint8_t> imageA(16, 0xaa), imageB(16, 0xbb);
  // Stores the address of the image without copying it, so the vector passed in has to outlive the
  // call that uses the frame.
  auto cursor = [](std::vector<uint8_t>& image) {
    CursorFrame frame;
    frame.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(image.data()));
    frame.data.size = static_cast<int>(image.size());
    return frame;
  };
  module->OnVideoCursorFrame(5, VideoType::Share, cursor(imageA), 2);
  // The first cursor of a user counts as a change. The same image sent again is passed on as a
  // frame but not announced again, so observers can rebuild their cursor only when it really
  // differs.
  EXPECT_EQ(take(), (std::vector<std::string>{"changed 2", "frame 2 170"}));
  module->OnVideoCursorFrame(5, VideoType::Share, cursor(imageA), 2);
  EXPECT_EQ(take(), (std::vector<std::string>{"frame 2 170"}));

  // The returned value holds an address into the module's own storage. It is kept across the next
  // image change on purpose, to test how long it stays usable.
  auto handed = OnLogic([&] { return module->GetVideoCursorData(5, 2); });
  ASSERT_EQ(handed.size, 16);
  const auto* handedBytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(handed.data));

  OnLogic([&] { module->SetRemoteInputState(5, true); });
  module->OnVideoCursorFrame(5, VideoType::Share, cursor(imageB), 2);
  // With remote input on, a new image is still announced as a change, but the frame passed on is
  // blank: its first byte is 0, where imageB would give 187. The hide state goes out together with
  // it, and the second cursor below then produces nothing at all.
  EXPECT_EQ(take(), (std::vector<std::string>{"changed 2", "frame 2 0", "hide 2 1"}));  // sorted
  module->OnVideoCursorFrame(5, VideoType::Share, cursor(imageB), 2);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(OnLogic([&] { return module->GetVideoCursorHideState(5, 2); }));
  // The image handed out before the change stays readable.
  EXPECT_EQ(handedBytes[15], 0xaa);

  OnLogic([&] { module->SetRemoteInputState(5, false); });
  // Switching remote input off reports the new hide state by itself, without waiting for the next
  // cursor to arrive.
  EXPECT_EQ(take(), (std::vector<std::string>{"hide 2 0"}));
  EXPECT_FALSE(OnLogic([&] { return module->GetVideoCursorHideState(5, 2); }));
  auto frame = OnLogic([&] { return module->GetVideoCursorFrame(5, 2); });
  // The stored cursor is the real imageB, although observers were given a blank one. The image
  // received while hidden has to be kept so that it can be asked for afterwards.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data))[0], 0xbb);
  // User 9 has sent no cursor. The answer is an empty frame and not an error.
  EXPECT_EQ(OnLogic([&] { return module->GetVideoCursorFrame(5, 9); }).data.size, 0);
  // A stream without a sink: an empty frame of format -1, and no hide state.
  const auto unknown = OnLogic([&] { return module->GetVideoCursorFrame2("no-such-stream"); });
  EXPECT_EQ(unknown.frameId, 0);
  EXPECT_EQ(static_cast<int>(unknown.format), -1);
  EXPECT_EQ(unknown.data.size, 0);
  EXPECT_FALSE(OnLogic([&] { return module->GetVideoCursorHideState2("no-such-stream"); }));
}

TEST_F(VideoModuleTest, PipMaskBufferIsTheModulesOwnAndForeignAddressesRefused) {
  LogCapture log;
  // A width of zero, a negative one and 8193 are all turned down before a buffer is handed out.
  // Callers must look at hasValidInfo first, since the address is 0 in that case.
  auto empty = module->DecodePipMaskInfo({}, 0, 10);
  EXPECT_FALSE(empty.hasValidInfo);
  EXPECT_EQ(empty.data, 0);
  EXPECT_FALSE(module->DecodePipMaskInfo({}, -5, 10).hasValidInfo);
  EXPECT_FALSE(module->DecodePipMaskInfo({}, 8193, 10).hasValidInfo);
  // Copies the mask out of the module's buffer. The address must still be valid at the time of the
  // call, so results from before a growth or a release can't be read with it.
  const auto bytes = [](const MaskInfo& m) {
    const auto* at = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(m.data));
    return std::vector<uint8_t>(at, at + m.dataLen);
  };
  // The mask input is empty, so the conversion fails and is logged, but the caller still gets a
  // valid buffer: 64 × 32 = 2048 bytes with a stride equal to the width.
  auto first = module->DecodePipMaskInfo({}, 64, 32);
  ASSERT_TRUE(first.hasValidInfo);
  EXPECT_EQ(first.dataLen, 64 * 32);
  EXPECT_EQ(first.stride, 64);
  EXPECT_TRUE(log.Contains("MaskToGray Fail!"));
  // Filled with ones to make the clearing visible. Without this, bytes left from a fresh, zeroed
  // buffer would pass the check below even if nothing was cleared.
  std::memset(reinterpret_cast<void*>(static_cast<intptr_t>(first.data)), 1, 64 * 32);
  // The next call reuses the buffer, cleared; a larger one grows it.
  auto smaller = module->DecodePipMaskInfo({}, 32, 16);
  EXPECT_EQ(smaller.data, first.data);
  EXPECT_EQ(smaller.dataLen, 32 * 16);
  // Read with the first call's length of 2048 bytes, not with the 512 of the smaller mask. The
  // whole buffer has to be zero, including the part the smaller mask doesn't use.
  EXPECT_EQ(bytes(MaskInfo{true, first.data, 64 * 32, 64, 32, 64}), std::vector<uint8_t>(64 * 32, 0));
  // 128 × 64 bytes don't fit into the first buffer, and growing may move it. From here on the
  // addresses in first and smaller must not be used.
  auto larger = module->DecodePipMaskInfo({}, 128, 64);
  ASSERT_TRUE(larger.hasValidInfo);
  EXPECT_EQ(bytes(larger), std::vector<uint8_t>(128 * 64, 0));
  int local = 0;
  // An address on the stack stands for any pointer the module didn't hand out. Freeing it would
  // corrupt memory, so the call may only log and return.
  module->DestoryPipMaskInfo(static_cast<long long>(reinterpret_cast<intptr_t>(&local)));
  EXPECT_TRUE(log.Contains("is not the module's gray mask, ignored"));
  module->DestoryPipMaskInfo(larger.data);
  module->DestoryPipMaskInfo(larger.data);  // twice: the second is refused
  // One line comes from the stack address and one from the repeated release. The first release of
  // the real buffer writes none.
  EXPECT_EQ(log.Count("is not the module's gray mask, ignored"), 2);
  module->DestoryPipMaskInfo(0);
  // After the release the module has no buffer, so this call has to make a new one. It must not
  // reuse the freed address, and its bytes must be zero again.
  auto again = module->DecodePipMaskInfo({}, 16, 16);
  ASSERT_TRUE(again.hasValidInfo);
  EXPECT_EQ(bytes(again), std::vector<uint8_t>(16 * 16, 0));
}

TEST_F(VideoModuleTest, AllocatedFramesNeverReferencedAreReclaimed) {
  LogCapture log;
  // Two frames of the same kind, told apart by what follows: one is left without a reference, the
  // other gets one from the pipeline.
  auto lonely = OnLogic([&] { return module->AllocVideoFrame(PixelFormat::I420, 64, 64); });
  auto used = OnLogic([&] { return module->AllocVideoFrame(PixelFormat::I420, 64, 64); });
  EXPECT_NE(lonely.frameId, 0);
  EXPECT_EQ(lonely.width, 64);
  module->AddFrameReference(used.frameId, UserSource::Pipeline);
  module->RunVideoStreamDump();
  // The first pass frees nothing. A frame allocated just before a pass may still be waiting for
  // its first reference, so it is given until the next pass.
  EXPECT_FALSE(log.Contains("allocated and never referenced"));
  module->RunVideoStreamDump();
  // Both counts are needed: the first shows that the right frame was freed, the second that the
  // referenced frame was not.
  EXPECT_EQ(log.Count(fmt::format("frame {} allocated and never referenced, freed", lonely.frameId)), 1);
  EXPECT_EQ(log.Count("allocated and never referenced"), 1);
  // A frame that once had a reference is freed through the normal release, so the next pass must
  // find nothing to reclaim and the count stays at 1.
  module->ReleaseFrameReference(used.frameId, UserSource::Pipeline);
  module->RunVideoStreamDump();
  EXPECT_EQ(log.Count("allocated and never referenced"), 1);
  EXPECT_EQ(module->GetFrameId() & 0xf, 14);
}

TEST_F(VideoModuleTest, WatchdogReportsABlockedVideoExecutor) {
  // The fixture has already started the module with the usual limit. The limit is taken at the
  // start, so the module is stopped and started again while the short one is set.
  OnLogic([&] { module->OnStop(); });
  marl::base::watchdog::WatchdogManager::GetInstance()->SetLimitForTesting(150ms);
  OnLogic([&] { module->OnStart(); });
  // Back to the default directly after the start. The video executor's watch keeps the 150 ms it
  // was given, while anything registered later gets the normal limit.
  marl::base::watchdog::WatchdogManager::GetInstance()->SetLimitForTesting(std::nullopt);
  LogCapture log;
  std::promise<void> release;
  // A shared future can be copied into the job, so the job waits on its own copy of the state and
  // not on a local variable of the test.
  auto released = release.get_future().share();
  module->VideoExecutor()->Post([released] { released.wait(); }, "test.block.video");
  // All three texts have to be in the report: the kind of problem, the executor, and the name the
  // job was posted under, which tells a maintainer what blocked it.
  EXPECT_TRUE(log.WaitFor({"Video executor stuck for", "executor:[marl.video]", "task:[test.block.video]"}));
  // Must come before the drain. The drain waits for its turn behind the blocked job, and so would
  // the stop in TearDown if the module used this executor there.
  release.set_value();
  beamora::testing::Drain(module->VideoExecutor());
}

TEST_F(VideoModuleTest, DumpConfigAndFixedAnswers) {
  try {
    // A missing folder is refused when the setting is made, not later when a dump tries to write,
    // so the user learns of it at once.
    OnLogic([&] { module->SetDumpConfig({true, "/nonexistent/beamora-dump"}); });
    ADD_FAILURE();
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902061);
    EXPECT_STREQ(error.what(), "path not exists");
  }
  const auto dir = std::filesystem::temp_directory_path().string();
  OnLogic([&] { module->SetDumpConfig({true, dir}); });
  auto config = OnLogic([&] { return module->GetDumpConfig(); });
  EXPECT_TRUE(config.autoDumpSinceTalkStart);
  EXPECT_EQ(config.autoDumpPath, dir);
  // The module has to hand the setting on: the session manager must hold the same path as the one
  // the module returns.
  EXPECT_EQ(module->GetSessionManager()->GetDumpConfig().autoDumpPath, dir);
  OnLogic([&] { module->SetDumpConfig({false, dir}); });

  EXPECT_EQ(module->GetPrivateCapabilitySetting(), "zx-capset=15;zx-ver=1;zx-ext=19");
  EXPECT_TRUE(module->GetAvcDecodeList().empty());
  EXPECT_EQ(module->GetAvcEncodeList().front().name, "H264");
  // Talk 42 was never made. These queries answer with an empty list, false or 0, whereas the stats
  // request in an earlier test throws. Callers may poll them without knowing whether the talk
  // exists.
  EXPECT_TRUE(module->GetVideoRemoteSignalLevel(42).empty());
  EXPECT_FALSE(module->IsVideoSessionStart(42));
  EXPECT_EQ(module->GetSignalBarLevel(42), 0);
  module->StartCaptureBlur();
  EXPECT_TRUE(module->IsCaptureBlur());
  module->NotifyCaptureBlurStop();
  EXPECT_FALSE(module->IsCaptureBlur());
}

// An I420 picture of `width` x `height` whose bytes are `seed`.
struct I420Picture {
  // Lays out the three planes in one block. For 64 × 48 that is 3072 bytes of Y at offset 0, 768
  // of U at 3072 and 768 of V at 3840, together 4608, with strides 64, 32 and 32. Width and height
  // have to be even for the chroma sizes to add up.
  I420Picture(int width, int height, uint8_t seed) : bytes(width * height * 3 / 2, seed) {
    const int y = width * height;
    const int c = y / 4;
    frame.format = PixelFormat::I420;
    frame.width = width;
    frame.height = height;
    auto at = [&](int offset) { return static_cast<long long>(reinterpret_cast<intptr_t>(bytes.data() + offset)); };
    frame.planes = {{at(0), y, width}, {at(y), c, width / 2}, {at(y + c), c, width / 2}};
  }
  // The planes in the frame are addresses into this vector. It must not be resized, and a copy of
  // the picture would still point at the original's bytes.
  std::vector<uint8_t> bytes;
  VideoFrame frame;
};

// A tmpfs of `kilobytes` over `folder` for the test's lifetime.
struct SmallDisk {
  SmallDisk(const std::filesystem::path& folder, int kilobytes) : path(folder) {
    // The size option is what makes the disk run full. Mounting needs privileges the test may not
    // have, so a failure is kept in the flag for the caller to check instead of being reported
    // here.
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0700";
    mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // Unmounts only what this object mounted. The lazy form detaches the folder even if a file
    // below it is still open, so the temporary folder can be removed afterwards.
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::filesystem::path path;
  bool mounted = false;
};

// One file found below a dump folder. The name is made comparable between runs, while path keeps
// the real location for reading, and mode holds just the permission bits.
struct DumpedFile {
  std::string name;  // below the root folder, the task folder as "T": "Share/userId_0/T/Capture_64x48_0.yuv"
  std::filesystem::path path;
  uintmax_t size;
  unsigned mode;
};

// Every file below `root` (the one folder StartDump made in the dump path),
// and whether every folder on the way is 0700.
std::vector<DumpedFile> DumpedFiles(const std::filesystem::path& root, bool& foldersPrivate) {
  std::vector<DumpedFile> files;
  foldersPrivate = true;
  // The error code variants are used so that a folder that can't be read ends the walk instead of
  // throwing out of the test.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link would be listed with its own size and
    // mode and not with those of its target.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      foldersPrivate = foldersPrivate && (info.st_mode & 0777) == 0700;
      continue;
    }
    const std::filesystem::path path = it->path();
    std::string name = std::filesystem::relative(path, root).string();
    // The task folder is the start time: replaced by "T" for comparing.
    auto first = name.find('/', name.find('/') + 1);
    auto second = first == std::string::npos ? first : name.find('/', first + 1);
    if (second != std::string::npos) name.replace(first + 1, second - first - 1, "T");
    files.push_back({name, path, static_cast<uintmax_t>(info.st_size), static_cast<unsigned>(info.st_mode & 0777)});
  }
  // The walk gives no fixed order. Sorting by name lets the test compare by index, which is why
  // the table lists the 32x16 file before the 64x48 one although it is written second.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

// Dumps of a talk's SVC session (an AVC session gets none): the stage the
// task writes (the local capture through the session's video input, a remote
// user's decoded frames through its sink), each limit kind, a size change,
// hardware frames, a refused path and a full disk. ffprobe must read each
// file as raw I420 of the size its name gives, holding exactly the frames the
// limit let through; files are 0600, folders 0700; a full disk ends the dump
// with a warning and leaves the talk alone.
TEST_F(VideoModuleTest, DumpsWriteRawVideoPerStageUntilTheirLimit) {
  BEAMORA_REQUIRE_FFMPEG();
  struct Feed {
    int width, height, count;
    bool hardware = false;
  };
  // One dump from its parameters to the files it leaves. A disk size of 0 means the normal
  // temporary folder, a null line means that no log text is checked, and a frame count of -1 means
  // "whatever fitted on the disk".
  struct Case {
    std::string name;
    VideoType type;
    int userId;  // 0: the local capture, else a remote user through the sink
    DumpDurationType limitType;
    int limit;
    std::vector<Feed> feeds;
    std::string path;  // below the test folder; "" the folder itself
    int diskKilobytes = 0;
    bool dumpYuv = true;
    // file below the root → frames ffprobe must count
    std::vector<std::pair<std::string, int>> files;
    bool taskLeft = false;
    const char* line = nullptr;
    bool avc = false;  // the talk's session is an AVC one: no dump at all
  };
  // The two limit kinds by number. With count the limit is a number of frames, with time it is a
  // span in milliseconds.
  const auto count = static_cast<DumpDurationType>(1);
  const auto time = static_cast<DumpDurationType>(0);
  // Traced for the first case: limit 5, three frames of 64x48 go to file 0, the size change opens
  // file 1, and it takes two of the four 32x16 frames before the limit is reached, 3 + 2 = 5. On
  // the 64 KiB disk a frame of 4608 bytes fits at most 14 times (65536 / 4608 = 14.2), far fewer
  // than the 60 fed.
  const std::vector<Case> cases = {
      {"count limit across a size change", VideoType::Share, 0, count, 5, {{64, 48, 3}, {32, 16, 4}}, "", 0, true,
       {{"Share/userId_0/T/Capture_32x16_1.yuv", 2}, {"Share/userId_0/T/Capture_64x48_0.yuv", 3}}, false,
       "dump finished, talkId=7 type=1 userId=0"},
      {"time limit, decoded frames of a remote user", VideoType::Video, 5, time, 1000, {{64, 48, 2}, {64, 48, 1}}, "",
       0, true, {{"Video/userId_5/T/Decoded_64x48_0.yuv", 2}}, false, "dump finished, talkId=7 type=0 userId=5"},
      {"hardware frames make the file only", VideoType::Share, 0, count, 2, {{64, 48, 3, true}}, "", 0, true,
       {{"Share/userId_0/T/Capture_64x48_0.yuv", 0}}, false, nullptr},
      {"engine dump only: no task", VideoType::Share, 0, count, 10, {{64, 48, 2}}, "", 0, false, {}, false, nullptr},
      {"a path that climbs out is refused", VideoType::Share, 0, count, 10, {{64, 48, 2}}, "sub/../..", 0, true, {},
       false, "refused: empty or with \"..\""},
      {"a full disk ends the dump", VideoType::Share, 0, count, 1000, {{64, 48, 60}}, "", 64, true,
       {{"Share/userId_0/T/Capture_64x48_0.yuv", -1}}, false, "write failed"},
      {"an AVC session is not dumped", VideoType::Share, 0, count, 10, {{64, 48, 2}}, "", 0, true, {}, false, nullptr,
       true},
  };
  module->SetStreamIdEnable(false);
  // SVC sessions read their share settings.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_setting::VideoSetting)),
                                    std::make_shared<marl::business::talk::media::video_setting::VideoSettingImpl>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beamora::testing::TempDir dir("video_dump");
    std::unique_ptr<SmallDisk> disk;
    if (c.diskKilobytes) {
      disk = std::make_unique<SmallDisk>(dir.path, c.diskKilobytes);
      // If the macro returns without leaving the test, the second check skips the rest of this
      // case. Otherwise the dump would go to a normal disk that never fills.
      if (!disk->mounted) BEAMORA_FIXTURE_UNAVAILABLE("cannot mount a tmpfs (needs CAP_SYS_ADMIN)");
      if (!disk->mounted) continue;
    }
    OnLogic([&] {
      if (c.avc) {
        module->CreateAvcSession(7, c.type, marlvideo_test::CastInfo('m'));
      } else {
        module->CreateSvcSession(7, c.type, VideoSessionInfo{});
      }
    });
    auto session = module->GetSessionManager()->GetSession(7, c.type);
    ASSERT_TRUE(session);
    LogCapture log;
    // Only the time case replaces the clock, and it does so before StartDump, so that the task's
    // start and the later frames are measured on the same clock.
    std::optional<marl::base::threading::FakeClock> clock;
    if (c.limitType == time) clock.emplace();
    DumpParams params;
    params.type = c.type;
    params.userIds = {c.userId};
    params.duration = {c.limitType, c.limit};
    // Joining paths doesn't resolve "..", so the text "sub/../.." reaches StartDump as it is and
    // the refusal can be tested.
    params.path = c.path.empty() ? dir.path.string() : (dir.path / c.path).string();
    params.dumpYuv = c.dumpYuv;
    // The encoded dump is requested in every case. With dumpYuv off it is the only one asked for,
    // and then no raw dump task may be made.
    params.dumpH26X = true;
    OnLogic([&] { module->StartDump(7, params); });
    EXPECT_TRUE(log.Contains(fmt::format("StartDump, talkId=7 path={} type={} userIds={} durationType={} duration={} "
                                         "dumpYUV={} dumpH26x=true",
                                         params.path, static_cast<int>(c.type), c.userId,
                                         static_cast<int>(c.limitType), c.limit, c.dumpYuv)));
    uint8_t seed = 0;
    for (size_t f = 0; f < c.feeds.size(); ++f) {
      const auto& feed = c.feeds[f];
      // Moves the clock between two feeds to just past the limit: 1001 ms for a limit of 1000. The
      // third frame then comes too late, and the file keeps the two written before.
      if (f > 0 && clock) clock->Advance(std::chrono::milliseconds(c.limit + 1));
      for (int i = 0; i < feed.count; ++i) {
        // Each frame gets a byte value of its own, so consecutive frames differ in content.
        I420Picture picture(feed.width, feed.height, ++seed);
        if (feed.hardware) picture.frame.frameType = static_cast<FrameType>(1);
        if (c.userId == 0) {
          // A local capture enters through the session's video input, the same way a camera or
          // screen frame would, and ends up in a file whose name begins with "Capture".
          GetSessionVideoInput(session)->OnCaptureFrame(7, 0, c.type, picture.frame);
        } else {
          // A remote user's picture comes as an engine frame through the sink. The description
          // only points at the picture's bytes, and the counters are referenced by the frame, so
          // both are declared before it and live until the sink has returned.
          marlvideo_test::EngineFrameCounts counts;
          auto description = std::make_shared<marlvideo_test::EngineFrameDescription>();
          description->width = feed.width;
          description->height = feed.height;
          for (const auto& plane : picture.frame.planes) {
            description->planes.push_back({reinterpret_cast<uint8_t*>(static_cast<intptr_t>(plane.data)), plane.len,
                                           plane.stride});
          }
          marlvideo_test::FakeEngineFrame engineFrame(counts, description);
          session->GetVideoSink()->OnFrame(c.userId, &engineFrame);
        }
      }
    }
    // Gives the real clock back before the checks, so the fake one can't affect the release or the
    // next case.
    clock.reset();
    // No case expects a task to remain: it ended by its limit or by the write failure, or it was
    // never made. A task left here would go on catching frames of talk 7 in the next case.
    EXPECT_EQ(static_cast<bool>(VideoDumpManager::Instance()->FindTask(7, static_cast<int>(c.type), c.userId)),
              c.taskLeft);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }

    std::vector<std::filesystem::path> roots;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) roots.push_back(entry.path());
    // A refused path and an AVC session must leave no folder behind, not even an empty one.
    if (c.path == "sub/../.." || c.avc) {
      EXPECT_TRUE(roots.empty());
    } else {
      // Exactly one folder per dump. The case without a raw dump passes through here as well: its
      // folder is made but holds no file.
      ASSERT_EQ(roots.size(), 1u);
      // The folder name is the meeting number, an underscore and the time. This talk has no
      // meeting number, so the name starts with the underscore.
      EXPECT_EQ(roots[0].filename().string().rfind("_", 0), 0u) << roots[0];
      bool foldersPrivate = false;
      auto files = DumpedFiles(roots[0], foldersPrivate);
      EXPECT_TRUE(foldersPrivate);
      ASSERT_EQ(files.size(), c.files.size());
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].name, c.files[i].first);
        EXPECT_EQ(files[i].mode, 0600u) << files[i].name;
        int width = 0, height = 0;
        // Reads the size from the file name. The last underscore stands before the index and the
        // one before it in front of the size, so "Capture_64x48_0.yuv" leaves "64x48_0.yuv", which
        // gives 64 and 48.
        ASSERT_EQ(std::sscanf(files[i].name.substr(files[i].name.rfind('_', files[i].name.rfind('_') - 1) + 1).c_str(),
                              "%dx%d", &width, &height),
                  2)
            << files[i].name;
        const uintmax_t frameBytes = static_cast<uintmax_t>(width) * height * 3 / 2;
        EXPECT_EQ(files[i].size % frameBytes, 0u) << files[i].name;  // whole frames, a cut one taken back
        int frames = c.files[i].second;
        if (frames < 0) {  // as many as the disk held: some, and fewer than fed
          frames = static_cast<int>(files[i].size / frameBytes);
          EXPECT_GT(frames, 0);
          EXPECT_LT(frames, 60);
        }
        if (files[i].size == 0) continue;  // ffprobe reads no stream in an empty file
        // Raw video has no header, so ffprobe is told the format and size. The frame count it
        // reports is then an independent check of what was written.
        EXPECT_EQ(beamora::testing::ProbeRawVideo(files[i].path.string(), "yuv420p", width, height),
                  fmt::format("rawvideo,{},{},{}", width, height, frames))
            << files[i].name;
      }
    }
    // The talk goes on whatever became of its dump.
    EXPECT_TRUE(module->GetSessionManager()->HasSession(7, c.type));
    // Frees talk 7 so that the next case can make its session again, possibly of another kind.
    OnLogic([&] { module->ReleaseSession(7, c.type); });
  }
}

// The name of a talk's dump folder keeps only [A-Za-z0-9_-] of the meeting
// number, so no outside text makes a path of it.
TEST(VideoDumpFolderName, MeetingNumbersBecomeOneSafeComponent) {
  // Built with the same time conversion as the code under test, so the expected text doesn't
  // depend on the machine's time zone. The folder name ends at whole seconds: the 123 ms passed
  // below don't show.
  const std::string time = fmt::format("{:%Y%m%d%H%M%S}", marl::base::algorithm::GetStandardTime(
                                                              std::chrono::system_clock::time_point{std::chrono::seconds(1700000000)}));
  // Replacement goes byte by byte: the "ü" takes two bytes in UTF-8 and becomes two underscores.
  // "../../etc" has six bytes outside the set, so six underscores. The string with a NUL inside is
  // made with its length, as it would otherwise end at the "x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123-456_789", "123-456_789"}, {"", ""},                {"..", "__"},
      {"../../etc", "______etc"},     {"a/b c\\d", "a_b_c_d"}, {std::string("x\0y", 3), "x_y"},
      {"Zürich", "Z__rich"},
  };
  for (const auto& [meeting, expected] : cases) {
    EXPECT_EQ(DumpFolderName(meeting, 1700000000123LL), expected + "_" + time) << meeting;
  }
}

// A capture module that records what reaches it and on which thread;
// CloseWindows throws while `closeFails` is set.
class RecordingCapture final : public marl::capture::Capture {
 public:
  struct Call {
    std::string name;
    std::thread::id thread;
    std::vector<long long> values;
  };
  marl::capture::CaptureSignals& GetSignals() override { return m_signals; }
  bool OpenWindows(const marl::video::ShareWindow&) override {
    Record("OpenWindows");
    return true;
  }
  void CloseWindows() override {
    Record("CloseWindows");
    // The call is recorded before it throws, so a failed close is still visible in the list. The
    // code and the text are chosen to be recognised again at the requester's end.
    if (closeFails) throw MarlException("agent gone", 902822);
  }
  void ConnectMainProcess(int) override { Record("ConnectMainProcess"); }
  void SetEnableCursorSplit(bool) override { Record("SetEnableCursorSplit"); }
  void SetIncludeWindows(const std::vector<long long>& v) override { Record("SetIncludeWindows", v); }
  void SetNotNecessaryWindows(const std::vector<long long>& v) override { Record("SetNotNecessaryWindows", v); }
  void SetNotFilterProcess(const std::vector<long long>& v) override { Record("SetNotFilterProcess", v); }
  void SetFilterProcess(const std::vector<long long>& v) override { Record("SetFilterProcess", v); }
  void StartAgentProcess() override { Record("StartAgentProcess"); }
  void ReleaseAgentProcess() override { Record("ReleaseAgentProcess"); }
  void SetYuv444Enable(bool) override { Record("SetYuv444Enable"); }
  void UpdateCaptureFrameRate(int rate) override { Record("UpdateCaptureFrameRate", {rate}); }
  void ReleaseFrame(long long id) override { Record("ReleaseFrame", {id}); }

  // Returns a copy made under the lock, so a test can go through it while the module keeps calling
  // from other threads.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Works on the copy from Calls and takes no lock of its own. Holding the mutex here while
  // calling Calls would block, since it isn't recursive.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call.name);
    return names;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  // Set on the test thread and read on the thread that closes the windows, hence atomic.
  std::atomic<bool> closeFails{false};

 private:
  // Stores the calling thread with every call. That is how a test can check which executor a
  // request was handed to.
  void Record(const char* name, std::vector<long long> values = {}) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({name, std::this_thread::get_id(), std::move(values)});
  }
  std::mutex m_mutex;
  std::vector<Call> m_calls;
  marl::capture::CaptureSignals m_signals;
};

class VideoModuleAgentTest : public VideoModuleTest {
 protected:
  void AddModules() override {
    ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::capture::Capture)), capture);
  }
  // Made together with the fixture object, so it already exists when SetUp calls AddModules. The
  // test keeps this reference to read the records and to emit the capture signals itself.
  std::shared_ptr<RecordingCapture> capture = std::make_shared<RecordingCapture>();
};

// A share session whose user profile says "use the agent": stopping and
// filtering go to the capture module (the stop awaited on "marl.video"),
// the stopped talk becomes the talk of the agent's events, and an agent that
// fails to close answers the request with its error. Without the setting
// the session's own input stops.
TEST_F(VideoModuleAgentTest, ShareCaptureStopsAndFiltersThroughTheAgent) {
  beamora::testing::TempProfile temp;
  ASSERT_TRUE(marl::base::profile::UserProfileSet("general.remote_desktop.use_agent", true));
  module->SetStreamIdEnable(false);
  OnLogic([&] { module->CreateAvcSession(5, VideoType::Share, marlvideo_test::CastInfo('m')); });
  OnLogic([&] { module->StartShareSession(5, {MediaDirection::Send, ShareMode::Document}); });
  // Starting a share session with the agent setting on starts the agent process and touches
  // nothing else in the capture module.
  EXPECT_EQ(capture->Names(), std::vector<std::string>{"StartAgentProcess"});
  capture->Clear();

  LogCapture log;
  OnLogic([&] { module->StopShareCapture(5); });
  auto calls = capture->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "CloseWindows");
  // The request was made on the logic executor, but the close has to run on the video executor's
  // thread while the request waits for it.
  EXPECT_EQ(calls[0].thread, marl::client_api::test::ThreadOf(module->VideoExecutor()));
  EXPECT_TRUE(log.Contains("IsUseAgent = true"));
  EXPECT_FALSE(log.Contains("stop share capture, talkId=5"));

  // The agent's events now belong to talk 5.
  std::atomic<int> paused{0};
  ScopedSignalConnection events = module->GetSignals().onVideoEvent.Connect(
      [&](int talk, VideoType type, MediaDirection, VideoEvent event) {
        if (talk == 5 && type == VideoType::Share && static_cast<int>(event) == 19) ++paused;
      },
      Fiber::GetCallbackExecutor(), "test.events");
  // The capture module reports talk 0, since it doesn't know talks. The module puts in the talk
  // whose capture was stopped last, so the observer sees the event under talk 5.
  capture->GetSignals().onCapturePause(0, VideoType::Share);
  EXPECT_TRUE(WaitUntil([&] { return paused == 1; }));

  capture->Clear();
  // The window lists must arrive unchanged and in the order of the requests. The talk id is used
  // to find the session and isn't passed on to the agent.
  OnLogic([&] { module->SetIncludeWindows(5, {11, 12}); });
  OnLogic([&] { module->SetNotNecessaryWindows(5, {13}); });
  OnLogic([&] { module->SetNotFilterProcess(5, {14}); });
  calls = capture->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "SetIncludeWindows");
  EXPECT_EQ(calls[0].values, (std::vector<long long>{11, 12}));
  EXPECT_EQ(calls[1].name, "SetNotNecessaryWindows");
  EXPECT_EQ(calls[1].values, std::vector<long long>{13});
  EXPECT_EQ(calls[2].name, "SetNotFilterProcess");
  EXPECT_EQ(calls[2].values, std::vector<long long>{14});

  capture->closeFails = true;
  log.Clear();
  // The exception is thrown on the video executor and has to come through the waiting logic job to
  // the caller here with its code and text unchanged.
  try {
    OnLogic([&] { module->StopShareCapture(5); });
    ADD_FAILURE() << "the agent's failure was not reported";
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 902822);
    EXPECT_STREQ(error.what(), "agent gone");
  }
  EXPECT_TRUE(log.Contains("Fiber::Await task raise"));
  // Reset before the session is released, so a close during the release would not fail as well.
  capture->closeFails = false;

  capture->Clear();
  OnLogic([&] { module->ReleaseSession(5, VideoType::Share); });
  EXPECT_EQ(capture->Names(), std::vector<std::string>{"ReleaseAgentProcess"});

  // Without the setting the share input stops and the agent hears nothing.
  ASSERT_TRUE(marl::base::profile::UserProfileSet("general.remote_desktop.use_agent", false));
  OnLogic([&] { module->CreateAvcSession(6, VideoType::Share, marlvideo_test::CastInfo('m')); });
  // Cleared after the session was made, so the check at the end covers the stop request alone.
  capture->Clear();
  log.Clear();
  OnLogic([&] { module->StopShareCapture(6); });
  EXPECT_TRUE(log.Contains("IsUseAgent = false"));
  EXPECT_TRUE(log.Contains("stop share capture, talkId=6"));
  EXPECT_TRUE(capture->Calls().empty());
  OnLogic([&] { module->ReleaseSession(6, VideoType::Share); });
}


// The module's forwarding handlers: a released frame and an effect frame are
// re-emitted on the emitting thread before its call returns, and only a frame
// decoded from a remote stream (source 1) reaches onVideoFrame; a captured
// cursor's image is the posting task's to free (the leak check under the
// sanitizers catches a copy), also when the post fails.
TEST_F(VideoModuleAgentTest, ForwardingHandlersRunOnTheEmittingThread) {
  using Released = std::vector<std::pair<long long, std::thread::id>>;
  // No lock is needed, because the point of the test is that the handlers run on the thread that
  // emits, which is this one. If the module began to post these signals, the comparison right
  // after the emit would find the list empty.
  Released released;
  ScopedSignalConnection releasedConnection = module->GetSignals().onReleaseVideoFrame.Connect(
      [&](long long id) { released.emplace_back(id, std::this_thread::get_id()); });
  module->GetFrameManager()->frame_released_signal(77);
  EXPECT_EQ(released, (Released{{77, std::this_thread::get_id()}}));

  std::vector<int> sources;
  ScopedSignalConnection frames = module->GetSignals().onVideoFrame.Connect(
      [&](int talk, int user, const VideoFrameProperties& properties, const VideoFrame&) {
        EXPECT_EQ(std::make_pair(talk, user), std::make_pair(9, 3));
        sources.push_back(properties.source);
      });
  auto efx = module->GetEfxManager();
  ASSERT_TRUE(efx);
  // Four frames that differ only in their source. One handler call with the value 1 is expected,
  // so local frames and unknown sources stay away from onVideoFrame.
  for (int source : {0, 1, 2, -1}) {
    efx->efx_frame_signal(9, 3, VideoFrameProperties{VideoType::Video, source, false}, VideoFrame{});
  }
  EXPECT_EQ(sources, std::vector<int>{1});

  module->SetStreamIdEnable(false);
  LogCapture log;
  CursorFrame cursor;
  cursor.data.size = 64;
  // Allocated with malloc because the receiver frees it. Emitting the signal hands over ownership,
  // so the test must not free the image itself.
  cursor.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(std::malloc(64)));
  capture->GetSignals().onCaptureCursorFrame(0, VideoType::Share, cursor);
  // No share session of the agent's talk: the post fails, the image goes.
  EXPECT_TRUE(log.WaitFor("task:[onCaptureFrame.PostCursorFrame] code:902802"));
}

TEST_F(VideoModuleTest, StreamIdGettersAnswerTheGraphsSinkNames) {
  EXPECT_EQ(module->GetCameraStreamId(7, "cam0"), "Camera=cam0,Use=Stream,TalkId=7");
  // One id per user, in the order of the list passed in. An empty list gives an empty result
  // rather than an id for the whole talk.
  EXPECT_EQ(module->GetRemoteStreamId(7, {3, 4}, VideoType::Share),
            (std::vector<std::string>{"Remote,TalkId=7,UserId=3,VideoType=Share",
                                      "Remote,TalkId=7,UserId=4,VideoType=Share"}));
  EXPECT_TRUE(module->GetRemoteStreamId(7, {}, VideoType::Video).empty());
  // The number 2 is neither of the two named types used in these tests, and its id is written with
  // "Video".
  EXPECT_EQ(module->GetPeerStreamId(7, static_cast<VideoType>(2)), "Peer,TalkId=7,VideoType=Video");
  // Compared with the id functions instead of a literal: the getter has to give the same text that
  // the graph uses to name its sinks, whatever that text is.
  EXPECT_EQ(module->GetShareStreamId(7), ShareStreamId(7));
  EXPECT_EQ(module->GetCameraPreviewStreamId("cam0"), CameraPreviewStreamId("cam0"));
  EXPECT_EQ(module->GetCameraShareStreamId(2, "cam0"), CameraShareStreamId(2, "cam0"));
  EXPECT_EQ(module->GetImageStreamId(2, "/p.jpg"), ImageStreamId(2, "/p.jpg"));
  EXPECT_EQ(module->GetFrameLayoutPreviewStreamId(), "Camera,Use=FrameLayoutPreview");
  EXPECT_EQ(module->GetFrameLayoutStreamId(4), FrameLayoutStreamId(4));
}

// The share road of the stream graph: the captured screen reaches the
// observers under its stream id and the encoder of that talk only.
TEST_F(VideoModuleTest, ShareStreamFramesReachTheirTalksEncoderOnly) {
  // Installed before any capture starts, so that the start below makes a fake source. It is
  // removed at the end, after the capture has stopped.
  auto sources = beamora::testing::FakeCaptureSourceFactory::Install();
  OnLogic([&] {
    module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m'));
    module->CreateAvcSession(8, VideoType::Share, marlvideo_test::CastInfo('n'));
    module->StartShareSession(7, {MediaDirection::Send, ShareMode::Document});
    module->StartShareSession(8, {MediaDirection::Send, ShareMode::Document});
  });
  // The member has to be named through this, because the new local variable already hides it
  // inside its own initialiser. The engines are used in the order the sessions were started: index
  // 0 is talk 7, index 1 is talk 8.
  const auto engines = this->engines.Engines();
  ASSERT_EQ(engines.size(), 2u);
  // A share stream needs a running capture as its source. Without one the call returns an empty id
  // and doesn't throw, so callers have to check the result.
  EXPECT_EQ(OnLogic([&] { return module->StartShareStream(7); }), "") << "no share capture yet";
  StartScreenCapture();
  EXPECT_TRUE(OnLogic([&] { return module->IsShareCaptureStarted(); }));
  EXPECT_EQ(OnLogic([&] { return module->StartShareStream(7); }), "Share,TalkId=7");
  EXPECT_EQ(OnLogic([&] { return module->StartShareStream(7); }), "Share,TalkId=7") << "a repeat keeps one handler";

  std::mutex mutex;
  std::vector<std::string> incoming;
  ScopedSignalConnection frames = module->GetSignals().onFrameIncoming.Connect(
      [&](const std::string& id, const VideoFrame&) {
        std::lock_guard<std::mutex> lock(mutex);
        incoming.push_back(id);
      });
  auto source = sources->Last(CaptureSourceKind::Data);
  ASSERT_TRUE(source);
  for (int i = 0; i < 3; ++i) source->DeliverFrame(beamora::testing::FakeDeliveryFrame::Bgra(64, 48));
  // Three frames give three entries although the stream was started twice. A second handler would
  // have made six.
  EXPECT_EQ(incoming, std::vector<std::string>(3, "Share,TalkId=7"));
  EXPECT_EQ(engines[0]->CountOf("SendVideoFrame"), 3u);
  // Talk 8 has a started share session but no share stream, so the captured frames must not leak
  // into its encoder.
  EXPECT_EQ(engines[1]->CountOf("SendVideoFrame"), 0u);

  // The capture itself goes on. The frame delivered next shows that stopping the stream alone cuts
  // the path to the observers.
  OnLogic([&] { module->StopShareStream(7); });
  source->DeliverFrame(beamora::testing::FakeDeliveryFrame::Bgra(64, 48));
  EXPECT_EQ(incoming.size(), 3u);
  OnLogic([&] { module->StopShareCapture2(); });
  EXPECT_FALSE(OnLogic([&] { return module->IsShareCaptureStarted(); }));
  sources->Uninstall();
}

// A resized shared window resizes what every session's engine encodes: the
// size follows the window, the rate stays; a report of the same size again
// changes nothing.
TEST_F(VideoModuleTest, ASharedWindowsNewSizeReachesEverySessionsEncoder) {
  auto sources = beamora::testing::FakeCaptureSourceFactory::Install();
  LogCapture log;
  OnLogic([&] {
    module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m'));
    module->CreateAvcSession(8, VideoType::Share, marlvideo_test::CastInfo('n'));
    module->StartShareSession(7, {MediaDirection::Send, ShareMode::Document});
    module->StartShareSession(8, {MediaDirection::Send, ShareMode::Document});
  });
  StartScreenCapture();
  auto source = sources->Last(CaptureSourceKind::Data);
  ASSERT_TRUE(source);
  // "bitrate=… fps=…" of the talk's last `AvcEncodeSpec`.
  const auto rateOf = [&](int talkId) {
    const std::string prefix = fmt::format("update avc encode spec, talkId={} type=", talkId);
    std::string rate;
    for (const auto& line : log.Lines()) {
      if (line.find(prefix) == std::string::npos) continue;
      const auto from = line.find("bitrate=");
      rate = line.substr(from, line.find(" width=") - from);
    }
    return rate;
  };
  // The size is the difference of the edges: 900 - 100 = 800 wide and 650 - 50 = 600 high. The
  // offset makes sure that right and bottom aren't simply taken as the size.
  zrtc::zxcapture::VideoScreenInfo info;
  info.rectValid = true;
  info.appRectInMonitor.left = 100;
  info.appRectInMonitor.top = 50;
  info.appRectInMonitor.right = 900;
  info.appRectInMonitor.bottom = 650;
  source->RaiseScreenInfo(info);
  ASSERT_TRUE(log.WaitFor({"update avc encode spec, talkId=7 type=", "width=800 height=600"}));
  ASSERT_TRUE(log.WaitFor({"update avc encode spec, talkId=8 type=", "width=800 height=600"}));
  const std::string rate7 = rateOf(7);
  const std::string rate8 = rateOf(8);
  // Guards the comparison at the end: two empty strings would be equal as well and would prove
  // nothing about the rate.
  EXPECT_NE(rate7, "");

  // The repeat is sent before the next real change. Once the 640 × 480 lines have arrived, the
  // repeat has been dealt with too, so its missing effect can be checked without a fixed delay.
  source->RaiseScreenInfo(info);
  info.appRectInMonitor.left = 0;
  info.appRectInMonitor.top = 0;
  info.appRectInMonitor.right = 640;
  info.appRectInMonitor.bottom = 480;
  source->RaiseScreenInfo(info);
  ASSERT_TRUE(log.WaitFor({"update avc encode spec, talkId=8 type=", "width=640 height=480"}));
  ASSERT_TRUE(log.WaitFor({"update avc encode spec, talkId=7 type=", "width=640 height=480"}));
  EXPECT_EQ(log.Count({"update avc encode spec, talkId=7 type=", "width=800 height=600"}), 1)
      << "the same size again changes nothing";
  EXPECT_EQ(rateOf(7), rate7) << "the rate stays";
  EXPECT_EQ(rateOf(8), rate8);
  OnLogic([&] { module->StopShareCapture2(); });
  sources->Uninstall();
}

// The module's relays of a new size (a shared window's size, a rotated
// stream's size) reach the sessions on the logic executor, where sessions are
// made, restarted and released: while a logic job runs, the relayed size
// waits, and it reaches the encoder once the job ends.
TEST_F(VideoModuleTest, SizeRelaysReachTheSessionsOnTheLogicExecutor) {
  auto sources = beamora::testing::FakeCaptureSourceFactory::Install();
  OnLogic([&] {
    module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m'));
    module->StartShareSession(7, {MediaDirection::Send, ShareMode::Document});
  });
  StartScreenCapture();
  auto source = sources->Last(CaptureSourceKind::Data);
  ASSERT_TRUE(source);
  // The concrete type is needed to reach the engine and read the size it encodes with, instead of
  // inferring it from the log.
  auto session = std::dynamic_pointer_cast<AvcSession>(module->GetSessionManager()->GetSession(7, VideoType::Share));
  ASSERT_TRUE(session);
  struct Case {
    const char* relay;
    std::function<void()> change;
    int width;  // the encoder's size after the change
    int height;
  };
  // The two ways a new size reaches the module. The rotation reports 480 × 640 turned by 90
  // degrees, and the encoder is expected at 640 × 480, with the sides swapped.
  const Case cases[] = {
      {"window size",
[&] { RaiseWindowSize(*source, 960, 540); }, 960, 540},
      {"rotation", [&] { (*module->GetStreamManager()->onRotateStreamSizeChanged)(480, 640, RotationMode::Rotate90); },
       640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relay);
    const auto reached = [&] {
      const auto spec = session->Engine()->GetEncodeSpec();
      return spec.width == c.width && spec.height == c.height;
    };
    // The encoder must not have the target size already, or the checks below would say nothing
    // about when the change arrived.
    ASSERT_FALSE(reached());
    std::promise<void> held;
    std::promise<void> gate;
    // Occupies the logic thread until the gate opens. The first promise reports that the job is
    // running, so the change below surely happens while the executor is busy and not before the
    // job began.
    Fiber::Async(
        [&held, ended = gate.get_future().share()] {
          held.set_value();
          ended.wait();  // holds the logic thread itself, not only this job
        },
        Fiber::GetLogicExecutor(), "test.hold");
    held.get_future().wait();
    c.change();
    // The window size hops from the source over the stream manager to the
    // module, one callback job each.
    for (int hop = 0; hop < 3; ++hop) beamora::testing::Drain(Fiber::GetCallbackExecutor());
    EXPECT_FALSE(reached()) << "reached the session beside a logic job";
    // Opening the gate lets the waiting size job run. It has to happen before the next wait, which
    // would otherwise run into its timeout.
    gate.set_value();
    EXPECT_TRUE(WaitUntil(reached));
  }
  OnLogic([&] { module->StopShareCapture2(); });
  sources->Uninstall();
}

// A shared window's sizes come from the capture thread and the callback
// executor answers the signal level while the logic executor releases the
// share session and makes and starts it again: the sessions see the sizes on
// the logic executor only, and the session made last still gets the size.
TEST_F(VideoModuleTest, ASharedWindowsSizesMeetSessionRestarts) {
  auto sources = beamora::testing::FakeCaptureSourceFactory::Install();
  LogCapture log;
  // Makes and starts the share session of talk 7. It is used for the first start and in every
  // round, and has to run on the logic executor.
  const auto startTalk = [&] {
    module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m'));
    module->StartShareSession(7, {MediaDirection::Send, ShareMode::Document});
  };
  OnLogic(startTalk);
  StartScreenCapture();
  auto source = sources->Last(CaptureSourceKind::Data);
  ASSERT_TRUE(source);
  const auto raiseSize = [&](int width, int height) { RaiseWindowSize(*source, width, height); };
  constexpr int kRounds = 30;
  constexpr int kSizesPerRound = 8;  // keeps the posted relays few
  std::atomic<int> round{0};
  std::atomic<int> raised{0};
  std::atomic<int> asked{0};
  std::atomic<bool> stop{false};
  // Stands in for the capture thread. It may be at most eight sizes per started round ahead, so in
  // round 0 it stops after 8 until the round counter moves. The size alternates between 640 × 480
  // and 800 × 600, so that each report is a real change.
  std::thread sizes([&] {
    while (!stop) {
      if (raised >= (round + 1) * kSizesPerRound) {
        std::this_thread::yield();
        continue;
      }
      const bool large = raised % 2 == 1;
      raiseSize(large ? 800 : 640, large ? 600 : 480);
      ++raised;
    }
  });
  // Asks from the callback executor while the session is being replaced. The talk may have no
  // session at that moment, and the query must cope with it.
  std::thread levels([&] {
    while (!stop) {
      Fiber::Sync([&] { module->GetSignalBarLevel(7); }, Fiber::GetCallbackExecutor(), "test.level");
      ++asked;
    }
  });
  // Runs at least 30 rounds and goes on until there have been 30 queries and 120 sizes (30 × 8 /
  // 2), so the threads really overlap on a slow machine too. Each round raises the sizes thread's
  // allowance, so the loop can't wait for something that is held back.
  for (; round < kRounds || asked < kRounds || raised < kRounds * kSizesPerRound / 2; ++round) {
    // Release and restart are one logic job, so no relayed size can run between them and meet a
    // talk without its session.
    OnLogic([&] {
      module->ReleaseSession(7, VideoType::Share);
      startTalk();
    });
  }
  // Both threads use locals of this test and the module, so they have to be joined before anything
  // is checked or torn down.
  stop = true;
  sizes.join();
  levels.join();
  // A size that the loop never used, so the log line can only come from this report and must
  // belong to the last session made.
  raiseSize(960, 540);
  EXPECT_TRUE(log.WaitFor({"update avc encode spec, talkId=7 type=", "width=960 height=540"}));
  OnLogic([&] { module->StopShareCapture2(); });
  sources->Uninstall();
}

// A received share stream's cursor: a change is reported once, and while
// remote input is on the observers get one blank cursor and then nothing.
TEST_F(VideoModuleTest, ReceivedShareCursorIsHiddenWhileRemoteInputIsOn) {
  OnLogic([&] { module->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('m')); });
  // The id ties the sink to user 3 of talk 7. The same id has to appear in the change notice and
  // works as the key for the hide state query.
  const std::string id = RemoteStreamId(7, 3, VideoType::Share);
  auto sink = OnLogic([&] { return module->GetStreamManager()->CreateSinkStream(id, true); });
  // The third argument lists the users to subscribe and the fourth those to drop. Subscribing
  // connects the sink's cursor signals to the module, so the sink has to exist before.
  module->OnSubscribeStreamRequest(7, VideoType::Share, {3}, {});
  auto& signals = module->GetSignals();
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<ScopedSignalConnection> connections;
  const auto record = [&](std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::move(text));
  };
  connections.emplace_back(signals.onVideoCursorChanged2.Connect(
      [&](const std::string& s, const CursorFrame&) { record("changed " + s); }));
  connections.emplace_back(signals.onCursorInfoIncoming.Connect([&](const std::string&, const CursorFrame& frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
    record("cursor " + std::to_string(bytes ? bytes[0] : -1));
  }));
  connections.emplace_back(signals.onCursorHideStateChanged.Connect(
      [&](const std::string&, bool hidden) { record(std::string("hidden ") + (hidden ? "1" : "0")); },
      Fiber::GetCallbackExecutor(), "test.hide"));
  // Waits for posted hide notices, then returns and clears the records. Sorting makes the result
  // independent of whether the posted notice or the direct calls came first.
  const auto take = [&] {
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard<std::mutex> lock(mutex);
    auto out = seen;
    seen.clear();
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<uint8_t> image(16, 0xaa);
  CursorFrame cursor;
  cursor.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(image.data()));
  cursor.data.size = 16;
  sink->StartVideoStream();
  sink->CursorFrameProcess(0, cursor);
  EXPECT_EQ(take(), (std::vector<std::string>{"changed " + id, "cursor 170"}));
  sink->CursorFrameProcess(0, cursor);
  EXPECT_EQ(take(), (std::vector<std::string>{"cursor 170"}));
  OnLogic([&] { module->SetRemoteInputState(7, true); });
  sink->CursorFrameProcess(0, cursor);
  // The image is the same as before, so no change is reported, but the blank replacement goes out
  // once together with the hidden state. The next cursor then gives nothing.
  EXPECT_EQ(take(), (std::vector<std::string>{"cursor 0", "hidden 1"}));
  sink->CursorFrameProcess(0, cursor);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(module->GetVideoCursorHideState2(id));
  EXPECT_EQ(image[0], 0xaa) << "the incoming image is not touched";
  OnLogic([&] { module->SetRemoteInputState(7, false); });
  // The visible state is restored with this cursor: observers get the real image again, first byte
  // 170, even though it never changed on the sending side.
  sink->CursorFrameProcess(0, cursor);
  EXPECT_EQ(take(), (std::vector<std::string>{"cursor 170", "hidden 0"}));
  // User 3 is dropped this time. The sink itself still exists and processes the cursor, but
  // nothing connects it to the observers any more.
  module->OnSubscribeStreamRequest(7, VideoType::Share, {}, {3});
  sink->CursorFrameProcess(0, cursor);
  EXPECT_TRUE(take().empty());
}

// Receive and bypass streams of a custom session: frames posted for their
// ssrc leave under their received-stream id until they are released.
TEST_F(VideoModuleTest, CustomSessionStreamsCarryPostedFramesUntilReleased) {
  OnLogic([&] { module->CreateCustomSession(3, VideoType::Share); });
  std::mutex mutex;
  std::vector<std::string> incoming;
  ScopedSignalConnection frames = module->GetSignals().onFrameIncoming.Connect(
      [&](const std::string& id, const VideoFrame&) {
        std::lock_guard<std::mutex> lock(mutex);
        incoming.push_back(id);
      });
  // The ssrc takes the place of the user id in the stream's name, so observers can't tell a custom
  // stream from a normal remote one by its id.
  const auto recv = OnLogic([&] { return module->CreateRecvStream(3, VideoType::Share, 55, CustomStreamInfo{}); });
  EXPECT_EQ(recv, "Remote,TalkId=3,UserId=55,VideoType=Share");
  const auto bypass = OnLogic([&] { return module->CreateBypassStream(3, VideoType::Video, 66); });
  EXPECT_EQ(bypass, "Remote,TalkId=3,UserId=66,VideoType=Video");
  // A send stream isn't available here: the call answers with an empty id and doesn't throw.
  EXPECT_EQ(OnLogic([&] { return module->CreateSendStream(3, VideoType::Video, 77, CustomStreamInfo{}); }), "");
  auto frame = module->GetFrameManager()->AllocVideoFrame(16, 16, PixelFormat::I420);
  module->PostCustomSessionVideoFrame(3, VideoType::Share, 55, *frame);
  module->PostCustomSessionVideoFrame(3, VideoType::Video, 66, *frame);
  module->PostCustomSessionVideoFrame(3, VideoType::Video, 88, *frame);  // no stream: dropped
  // One frame was posted three times. Two copies leave, each under the id of its own ssrc and in
  // the order posted, and the one for ssrc 88 has no stream to go to.
  EXPECT_EQ(incoming, (std::vector<std::string>{recv, bypass}));
  // Cursor data for an unknown ssrc reaches nobody.
  module->PushCustomSessionCursorNetData(3, 99, 1, std::vector<unsigned char>(40, 0));
  OnLogic([&] {
    module->ReleaseRecvStream(3, VideoType::Share, 55);
    module->ReleaseBypassStream(3, VideoType::Video, 66);
  });
  module->PostCustomSessionVideoFrame(3, VideoType::Share, 55, *frame);
  module->PostCustomSessionVideoFrame(3, VideoType::Video, 66, *frame);
  // The list still holds the two entries from before. Posting after the release is allowed and
  // simply has no effect.
  EXPECT_EQ(incoming.size(), 2u);
  OnLogic([&] { module->ReleaseCustomSession(3, VideoType::Share); });
}

}  // namespace
}  // namespace marl::business::talk::media::video
