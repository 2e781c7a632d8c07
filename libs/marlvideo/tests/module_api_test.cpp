// The client APIs of the capture, video profile and video setting modules
// against recording modules filed with the module manager: every method's
// operation, value, failure and frame fault; every observer event.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/fake_video_modules.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/threading/fiber.h"
#include "marl/capture/capture_api.h"
#include "marl/video/api/module_api_frame.h"
#include "marl/video_ai/video_ai_api.h"
#include "marl/video_profile/video_profile_api.h"
#include "marl/video_setting/video_setting_api.h"

namespace marl::video::test {
namespace {

using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::EventRow;
using client_api::test::MakeEventRow;
using client_api::test::NoFields;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;
using marl::capture::Capture;
using marl::capture::CaptureApi;
using marl::capture::CaptureObserver;
using marl::capture::CaptureSignals;
using marl::video_ai::VideoAi;
using marl::video_ai::VideoAiApi;
using marl::video_profile::VideoProfile;
using marl::video_profile::VideoProfileApi;
using marl::video_profile::VideoProfileObserver;
using marl::video_profile::VideoProfileSignals;
using marl::video_setting::VideoSetting;
using marl::video_setting::VideoSettingApi;
using marl::video_setting::VideoSettingObserver;
using marl::video_setting::VideoSettingSignals;

void SetFault(bool enabled) { detail::ModuleApiHooks().SetMethodFrameFault(enabled); }

#define MARL_MODULE_ROW(Fake, Interface, Api, prefix, tag, Name, Slot)                                        \
  client_api::test::MethodRow<Fake, Interface, &Interface::Name, NoFields>(                                    \
      {#Name, prefix #Name, tag, #Api "::" #Name, Slot, false}, &Api::Name, SetFault)

#define MARL_CAPTURE_ROW(Name, Slot) \
  MARL_MODULE_ROW(FakeCapture, Capture, CaptureApi, "capture", "marl.capture", Name, Slot)

TEST(CaptureApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  const std::vector<TableRow> rows = {
      MARL_CAPTURE_ROW(OpenWindows, 7),
      MARL_CAPTURE_ROW(CloseWindows, 8),
      MARL_CAPTURE_ROW(ConnectMainProcess, 9),
      MARL_CAPTURE_ROW(SetEnableCursorSplit, 10),
      MARL_CAPTURE_ROW(SetIncludeWindows, 11),
      MARL_CAPTURE_ROW(SetNotNecessaryWindows, 12),
      MARL_CAPTURE_ROW(SetNotFilterProcess, 13),
      MARL_CAPTURE_ROW(SetFilterProcess, 14),
      MARL_CAPTURE_ROW(StartAgentProcess, 15),
      MARL_CAPTURE_ROW(ReleaseAgentProcess, 16),
      MARL_CAPTURE_ROW(SetYuv444Enable, 17),
      MARL_CAPTURE_ROW(UpdateCaptureFrameRate, 18),
      MARL_CAPTURE_ROW(ReleaseFrame, 19),
  };
  for (const auto& row : rows) row.check();
}

#define MARL_SETTING_ROW(Name, Slot) \
  MARL_MODULE_ROW(FakeVideoSetting, VideoSetting, VideoSettingApi, "video_setting", "marl.video_setting", Name, Slot)

TEST(VideoSettingApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  const std::vector<TableRow> rows = {
      MARL_SETTING_ROW(SetShareModeConfig, 7),     MARL_SETTING_ROW(GetShareModeConfig, 8),
      MARL_SETTING_ROW(SetPortraitResolution, 9),  MARL_SETTING_ROW(GetPortraitResolution, 10),
      MARL_SETTING_ROW(SetShareResolution, 11),    MARL_SETTING_ROW(GetShareResolution, 12),
      MARL_SETTING_ROW(SetTelepresenceConfig, 13), MARL_SETTING_ROW(GetTelepresenceConfig, 14),
      MARL_SETTING_ROW(GetVideoStreamFps, 15),     MARL_SETTING_ROW(GetShareStreamFps, 16),
      MARL_SETTING_ROW(SetVideoStreamFps, 17),     MARL_SETTING_ROW(SetShareStreamFps, 18),
  };
  for (const auto& row : rows) row.check();
}

#define MARL_AI_ROW(Name, Slot) \
  MARL_MODULE_ROW(FakeVideoAi, VideoAi, VideoAiApi, "video_ai", "marl.video_ai", Name, Slot)

TEST(VideoAiApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  const std::vector<TableRow> rows = {
      MARL_AI_ROW(FaceDetect, 6),         MARL_AI_ROW(MaskToGray, 7),      MARL_AI_ROW(SetUserDataFrame, 8),
      MARL_AI_ROW(ReleaseMaskToGray, 9),  MARL_AI_ROW(GetEfxUserDataSize, 10), MARL_AI_ROW(ReAllocUserData, 11),
      MARL_AI_ROW(InitEfxPublic, 12),     MARL_AI_ROW(SetFaceInfo, 13),    MARL_AI_ROW(CreateSession, 14),
      MARL_AI_ROW(DestroySession, 15),
  };
  for (const auto& row : rows) row.check();
}

// Observers record every event with its thread and argument copies.
struct CaptureRecorder : CaptureObserver, client_api::test::EventRecorder {
  using T = VideoType;
  void onKeepAliveTimeOut() override { Record("onKeepAliveTimeOut"); }
  void onCaptureFrame(int a, T b, const VideoFrame& c) override { Record("onCaptureFrame", a, b, c); }
  void onCapturePause(int a, T b) override { Record("onCapturePause", a, b); }
  void onCaptureResume(int a, T b) override { Record("onCaptureResume", a, b); }
  void onCaptureFailed(int a, T b) override { Record("onCaptureFailed", a, b); }
  void onCaptureMagFailed(int a, T b) override { Record("onCaptureMagFailed", a, b); }
};

struct SettingRecorder : VideoSettingObserver, client_api::test::EventRecorder {
  void onShareSmoothConfigChanged(bool a) override { Record("onShareSmoothConfigChanged", a); }
  void onShareModeConfigChanged(ShareMode a) override { Record("onShareModeConfigChanged", a); }
  void onPortraitResolutionChanged(PortraitResolution a) override { Record("onPortraitResolutionChanged", a); }
  void onShareResolutionChanged(ShareResolution a) override { Record("onShareResolutionChanged", a); }
  void onTelepresenceConfigChanged(bool a) override { Record("onTelepresenceConfigChanged", a); }
};

struct ProfileRecorder : VideoProfileObserver, client_api::test::EventRecorder {
  void onShareModeConfigChanged(marl::video_profile::ShareMode a) override { Record("onShareModeConfigChanged", a); }
};

// The observer slot each connected member feeds is given as the row's
// member: capture connects six of its fourteen members.
TEST(ModuleApiObservers, EachConnectedMemberReachesItsEventOnTheCallbackExecutor) {
  const auto callbackThread = ThreadOf(Fiber::GetCallbackExecutor());
  {
    auto fake = std::make_shared<FakeCapture>();
    RegisteredModule<Capture> registered(fake);
    auto& s = fake->signals;
    const std::vector<EventRow> rows{
        MakeEventRow<NoFields>("onKeepAliveTimeOut", 0, s, &CaptureSignals::onKeepAliveTimeOut,
                               &CaptureObserver::onKeepAliveTimeOut),
        MakeEventRow<NoFields>("onCaptureFrame", 1, s, &CaptureSignals::onCaptureFrame,
                               &CaptureObserver::onCaptureFrame),
        MakeEventRow<NoFields>("onCapturePause", 2, s, &CaptureSignals::onCapturePause,
                               &CaptureObserver::onCapturePause),
        MakeEventRow<NoFields>("onCaptureResume", 3, s, &CaptureSignals::onCaptureResume,
                               &CaptureObserver::onCaptureResume),
        MakeEventRow<NoFields>("onCaptureFailed", 4, s, &CaptureSignals::onCaptureFailed,
                               &CaptureObserver::onCaptureFailed),
        MakeEventRow<NoFields>("onCaptureMagFailed", 5, s, &CaptureSignals::onCaptureMagFailed,
                               &CaptureObserver::onCaptureMagFailed),
    };
    auto observer = std::make_shared<CaptureRecorder>();
    auto other = std::make_shared<CaptureRecorder>();
    LogCapture log;
    CaptureApi::AddObserver(observer);
    CaptureApi::AddObserver(other);
    EXPECT_EQ(log.Count({"[marl.capture]", "addObserver, observer=[0x"}), 2);
    client_api::test::ExpectEventsDelivered(rows, *observer, callbackThread);
    // Members without an event reach nobody.
    s.onCaptureStopped(1, VideoType::Share);
    s.onCaptureFrameRate(30);
    CaptureApi::RemoveObserver(observer);
    s.onCapturePause(9, VideoType::Share);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(observer->Records().size(), rows.size());
    EXPECT_EQ(other->Records().size(), rows.size() + 1) << "the other observer stays connected";
    CaptureApi::RemoveObserver(other);
  }
  {
    auto fake = std::make_shared<FakeVideoSetting>();
    RegisteredModule<VideoSetting> registered(fake);
    auto& s = fake->signals;
#define MARL_SETTING_EVENT(k, member) \
  MakeEventRow<NoFields>(#member, k, s, &VideoSettingSignals::member, &VideoSettingObserver::member)
    const std::vector<EventRow> rows{
        MARL_SETTING_EVENT(0, onShareSmoothConfigChanged), MARL_SETTING_EVENT(1, onShareModeConfigChanged),
        MARL_SETTING_EVENT(2, onPortraitResolutionChanged), MARL_SETTING_EVENT(3, onShareResolutionChanged),
        MARL_SETTING_EVENT(4, onTelepresenceConfigChanged),
    };
#undef MARL_SETTING_EVENT
    auto observer = std::make_shared<SettingRecorder>();
    LogCapture log;
    VideoSettingApi::AddObserver(observer);
    EXPECT_EQ(log.Count({"[marl.video_setting]", "addObserver, observer=[0x"}), 1);
    client_api::test::ExpectEventsDelivered(rows, *observer, callbackThread);
    VideoSettingApi::RemoveObserver(observer);
    EXPECT_EQ(log.Count({"[marl.video_setting]", "removeObserver, observer=[0x"}), 1);
    s.onTelepresenceConfigChanged(true);
    Drain(Fiber::GetCallbackExecutor());
    EXPECT_EQ(observer->Records().size(), rows.size());
  }
  {
    auto fake = std::make_shared<FakeVideoProfile>();
    RegisteredModule<VideoProfile> registered(fake);
    const std::vector<EventRow> rows{MakeEventRow<NoFields>("onShareModeConfigChanged", 0, fake->signals,
                                                            &VideoProfileSignals::onShareModeConfigChanged,
                                                            &VideoProfileObserver::onShareModeConfigChanged)};
    auto observer = std::make_shared<ProfileRecorder>();
    VideoProfileApi::AddObserver(observer);
    client_api::test::ExpectEventsDelivered(rows, *observer, callbackThread);
    // An out-of-range mode reaches the observer as set.
    fake->signals.onShareModeConfigChanged(static_cast<marl::video_profile::ShareMode>(5));
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Records().size() == 2; }));
    const auto records = observer->Records();
    const auto* mode = std::any_cast<std::tuple<marl::video_profile::ShareMode>>(&records[1].arguments);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(static_cast<int>(std::get<0>(*mode)), 5);
    VideoProfileApi::RemoveObserver(observer);
  }
}

// A destroyed observer is skipped with a line of its kind; an expired one
// connects nothing; a missing module is reported and connects nothing.
TEST(ModuleApiObservers, GoneObserversAndMissingModules) {
  LogCapture log;
  auto early = std::make_shared<CaptureRecorder>();
  CaptureApi::AddObserver(early);
  VideoSettingApi::AddObserver(std::make_shared<SettingRecorder>());
  EXPECT_EQ(log.Count({"[marl.capture]", "CaptureApi::AddObserver"}), 1);
  EXPECT_EQ(log.Count({"[marl.video_setting]", "VideoSettingApi::AddObserver"}), 1);
  EXPECT_FALSE(log.Contains("addObserver"));

  auto fake = std::make_shared<FakeCapture>();
  RegisteredModule<Capture> registered(fake);
  CaptureApi::AddObserver(std::weak_ptr<CaptureObserver>());
  EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
  fake->signals.onCapturePause(1, VideoType::Share);
  EXPECT_TRUE(early->Records().empty());

  auto gone = std::make_shared<CaptureRecorder>();
  CaptureApi::AddObserver(gone);
  gone.reset();
  log.Clear();
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  fake->signals.onCaptureFrame(1, VideoType::Share, VideoFrame{});
  fake->signals.onKeepAliveTimeOut();
  Drain(Fiber::GetCallbackExecutor());
  base::log::LogManager::SetLevel(base::log::Level::kInfo);
  EXPECT_EQ(log.Count({"Sync observer nullptr:[CaptureObserver.onCaptureFrame]"}), 1);
  EXPECT_EQ(log.Count({"Async observer nullptr:[CaptureObserver.onKeepAliveTimeOut]"}), 1);
}

// Without a module every method answers the lookup's failure and the
// value type's zero.
TEST(ModuleApiTable, WithoutTheModuleTheLookupFailureAndTheDefaultArrive) {
  using namespace std::chrono_literals;
  std::promise<std::tuple<int, std::string, bool>> opened;
  CaptureApi::OpenWindows(ShareWindow{}, [&](int code, const std::string& message, bool value) {
    opened.set_value({code, message, value});
  });
  auto future = opened.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const auto [code, message, value] = future.get();
  EXPECT_NE(code, base::result::kSuccess);
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(value);

  std::promise<std::pair<int, int>> level;
  VideoProfileApi::GetDevicePerformanceLevel(
      [&](int c, const std::string&, marl::video_profile::DevicePerformanceLevel v) {
        level.set_value({c, static_cast<int>(v)});
      });
  auto levelFuture = level.get_future();
  ASSERT_EQ(levelFuture.wait_for(5s), std::future_status::ready);
  const auto [levelCode, levelValue] = levelFuture.get();
  EXPECT_EQ(levelCode, code);
  EXPECT_EQ(levelValue, 0) << "a failure answers the very-low level's 0, never the module's -1";
}

}  // namespace
}  // namespace marl::video::test
