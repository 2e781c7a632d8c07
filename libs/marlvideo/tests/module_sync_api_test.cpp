// The exported waiting functions of the capture, video profile and video
// setting modules and the forwarding functions of the video tool module,
// against recording modules filed with the module manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/fake_video_modules.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/capture/capture_sync_api.h"
#include "marl/video_profile/video_profile_sync_api.h"
#include "marl/video_setting/video_setting_sync_api.h"
#include "marl/video_tool/video_tool_sync_api.h"

namespace marl::video::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::NoFields;
using client_api::test::RegisteredModule;
using client_api::test::SyncRow;
using client_api::test::TableRow;

#define MARL_CAPTURE_SYNC_ROW(Name)                                                                        \
  SyncRow<FakeCapture, marl::capture::Capture, &marl::capture::Capture::Name, NoFields>(#Name, "marl.capture", \
                                                                                      true, &marl::capture::Name)
#define MARL_PROFILE_SYNC_ROW(Name)                                                                \
  SyncRow<FakeVideoProfile, marl::video_profile::VideoProfile, &marl::video_profile::VideoProfile::Name, NoFields>( \
      #Name, "marl.video_profile", true, &marl::video_profile::Name)
#define MARL_SETTING_SYNC_ROW(Name)                                                                \
  SyncRow<FakeVideoSetting, marl::video_setting::VideoSetting, &marl::video_setting::VideoSetting::Name, NoFields>( \
      #Name, "marl.video_setting", true, &marl::video_setting::Name)

TEST(ModuleSyncFunctions, EachWaitingFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      MARL_CAPTURE_SYNC_ROW(OpenWindows),
      MARL_CAPTURE_SYNC_ROW(CloseWindows),
      MARL_CAPTURE_SYNC_ROW(ConnectMainProcess),
      MARL_SETTING_SYNC_ROW(SetShareModeConfig),
      MARL_SETTING_SYNC_ROW(GetShareModeConfig),
      MARL_SETTING_SYNC_ROW(SetPortraitResolution),
      MARL_SETTING_SYNC_ROW(GetPortraitResolution),
      MARL_SETTING_SYNC_ROW(SetShareResolution),
      MARL_SETTING_SYNC_ROW(GetShareResolution),
      MARL_SETTING_SYNC_ROW(SetTelepresenceConfig),
      MARL_SETTING_SYNC_ROW(GetTelepresenceConfig),
      MARL_SETTING_SYNC_ROW(GetVideoStreamFps),
      MARL_SETTING_SYNC_ROW(GetShareStreamFps),
      MARL_SETTING_SYNC_ROW(SetVideoStreamFps),
      MARL_SETTING_SYNC_ROW(SetShareStreamFps),
      MARL_PROFILE_SYNC_ROW(GetDevicePerformanceLevel),
      MARL_PROFILE_SYNC_ROW(SetHardwareEnable),
      MARL_PROFILE_SYNC_ROW(GetHardwareEnable),
      MARL_PROFILE_SYNC_ROW(SetYuv444Enable),
      MARL_PROFILE_SYNC_ROW(GetYuv444Enable),
      MARL_PROFILE_SYNC_ROW(SetYuv444StandardEnable),
      MARL_PROFILE_SYNC_ROW(GetYuv444StandardEnable),
      MARL_PROFILE_SYNC_ROW(SetShareModeConfig),
      MARL_PROFILE_SYNC_ROW(GetShareModeConfig),
      MARL_PROFILE_SYNC_ROW(GetDumpConfig),
      MARL_PROFILE_SYNC_ROW(SetHardwareType),
      MARL_PROFILE_SYNC_ROW(GetHardwareType),
      MARL_PROFILE_SYNC_ROW(SetH265EncodeEnable),
      MARL_PROFILE_SYNC_ROW(GetH265EncodeEnable),
      MARL_PROFILE_SYNC_ROW(SetUseHardwareCodec),
      MARL_PROFILE_SYNC_ROW(Set4kShareEnable),
      MARL_PROFILE_SYNC_ROW(Get4kShareEnable),
      MARL_PROFILE_SYNC_ROW(Set4kMainStreamEnable),
      MARL_PROFILE_SYNC_ROW(Get4kMainStreamEnable),
      MARL_PROFILE_SYNC_ROW(SetFrameLevelRateCtrlEnable),
      MARL_PROFILE_SYNC_ROW(GetFrameLevelRateCtrlEnable),
      MARL_PROFILE_SYNC_ROW(SetHighPerformanceSubscribeMaxScore),
      MARL_PROFILE_SYNC_ROW(GetHighPerformanceSubscribeMaxScore),
      MARL_PROFILE_SYNC_ROW(SetLowPerformanceSubscribeMaxScore),
      MARL_PROFILE_SYNC_ROW(GetLowPerformanceSubscribeMaxScore),
      MARL_PROFILE_SYNC_ROW(SetSvcVisualControlEnable),
      MARL_PROFILE_SYNC_ROW(GetSvcVisualControlEnable),
      MARL_PROFILE_SYNC_ROW(Set1080P60FpsEnable),
      MARL_PROFILE_SYNC_ROW(Get1080P60FpsEnable),
      MARL_PROFILE_SYNC_ROW(GetVideoStreamFps),
      MARL_PROFILE_SYNC_ROW(GetShareStreamFps),
      MARL_PROFILE_SYNC_ROW(SetVideoStreamFps),
      MARL_PROFILE_SYNC_ROW(SetShareStreamFps),
      MARL_PROFILE_SYNC_ROW(GetNamePlateEnable),
      MARL_PROFILE_SYNC_ROW(SetNamePlateEnable),
      MARL_PROFILE_SYNC_ROW(SetFrameLogEnable),
      MARL_PROFILE_SYNC_ROW(GetFrameLogEnable),
      MARL_PROFILE_SYNC_ROW(SetMaxFps),
      MARL_PROFILE_SYNC_ROW(GetMaxFps),
      MARL_PROFILE_SYNC_ROW(SetSmoothDataEnc720p1080pCoexist),
      MARL_PROFILE_SYNC_ROW(GetSmoothDataEnc720p1080pCoexist),
      MARL_PROFILE_SYNC_ROW(SetDocumentSoftwareEncoder),
      MARL_PROFILE_SYNC_ROW(GetDocumentSoftwareEncoder),
      MARL_PROFILE_SYNC_ROW(SetMediaCodecEnable),
      MARL_PROFILE_SYNC_ROW(GetMediaCodecEnable),
  };
  ASSERT_EQ(rows.size(), 3u + 12u + 45u);
  for (const auto& row : rows) row.check();
}

// Every one of them is bounded: a module that answers too late leaves the
// caller with 902007 "Sync call timeout" and the value type's zero.
TEST(ModuleSyncFunctions, AModuleThatNeverAnswersInTimeEndsTheWaitAfterFiveSeconds) {
  {
    auto fake = std::make_shared<FakeCapture>();
    RegisteredModule<marl::capture::Capture> registered(fake);
    base::threading::FakeClock clock;
    std::atomic<bool> gaveUp{false};
    fake->AnswerLate(clock, 5s, true, [&] { return gaveUp.load(); });
    const auto response = marl::capture::OpenWindows(ShareWindow{});
    gaveUp = true;
    EXPECT_EQ(response.code, 902007);
    EXPECT_EQ(response.message, "Sync call timeout");
    EXPECT_FALSE(response.value);
    fake->WaitFinished(1);
    Drain(Fiber::GetLogicExecutor());
  }
  {
    auto fake = std::make_shared<FakeVideoProfile>();
    RegisteredModule<marl::video_profile::VideoProfile> registered(fake);
    base::threading::FakeClock clock;
    std::atomic<bool> gaveUp{false};
    marl::video_profile::DumpConfig late{true, "/late"};
    fake->AnswerLate(clock, 5s, late, [&] { return gaveUp.load(); });
    const auto response = marl::video_profile::GetDumpConfig();
    gaveUp = true;
    EXPECT_EQ(response.code, 902007);
    EXPECT_EQ(response.value, marl::video_profile::DumpConfig{});
    fake->WaitFinished(1);
    Drain(Fiber::GetLogicExecutor());
  }
  {
    auto fake = std::make_shared<FakeVideoSetting>();
    RegisteredModule<marl::video_setting::VideoSetting> registered(fake);
    base::threading::FakeClock clock;
    std::atomic<bool> gaveUp{false};
    fake->AnswerLate(clock, 5s, ShareResolution{3}, [&] { return gaveUp.load(); });
    const auto response = marl::video_setting::GetShareResolution();
    gaveUp = true;
    EXPECT_EQ(response.code, 902007);
    EXPECT_EQ(static_cast<int>(response.value), 0);
    fake->WaitFinished(1);
    Drain(Fiber::GetLogicExecutor());
  }
}

TEST(ModuleSyncFunctions, FailuresAnswerCodeTextAndTheDefaultValue) {
  auto fake = std::make_shared<FakeVideoProfile>();
  RegisteredModule<marl::video_profile::VideoProfile> registered(fake);
  fake->Throw(902006, "function not support");
  const auto maxFps = marl::video_profile::GetMaxFps();
  EXPECT_EQ(maxFps.code, 902006);
  EXPECT_EQ(maxFps.message, "function not support");
  EXPECT_EQ(maxFps.value, 0);
}

// The tool functions hand the client's response back as it is, the work
// running on the caller's thread under both monitors, never cut short.
TEST(VideoToolSyncFunctions, EachForwardsTheClientsResponseUnchanged) {
  auto fake = std::make_shared<FakeVideoTool>();
  RegisteredModule<marl::video_tool::VideoTool> registered(fake);
  base::threading::FakeClock clock;
  marl::video_tool::VideoFormat format;
  format.values = {1, 2, 3, 4, 5, 6, 7};
  fake->AnswerAfter(clock, 6s, format);  // past the waiting functions' bound
  LogCapture log;
  const auto decoded = marl::video_tool::DecodeVideoFormat("/in/a.mp4");
  EXPECT_EQ(decoded.code, 900200);
  EXPECT_EQ(decoded.value, format);
  EXPECT_EQ(fake->LastCall().thread, std::this_thread::get_id());
  EXPECT_EQ(log.Count({"[marl.video_tool]", "api:[DecodeVideoFormat]", "threshold:[10.000]ms"}), 1);
  EXPECT_EQ(log.Count({"[marl.video_tool]", "api:[video_tool.DecodeVideoFormat]"}), 1);

  fake->Throw(900599, "VideoTranscode error");
  const auto transcode = marl::video_tool::VideoTranscode({});
  EXPECT_EQ(transcode.code, 900599);
  EXPECT_EQ(transcode.message, "VideoTranscode error");
  EXPECT_EQ(marl::video_tool::DecodeVideoFirstFrame({}).code, 900599);
  EXPECT_EQ(marl::video_tool::VideoHorizontalFlip("a", "b").code, 900599);
  const auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].name, "DecodeVideoFirstFrame");
  EXPECT_EQ(calls[3].name, "VideoHorizontalFlip");
}

}  // namespace
}  // namespace marl::video::test
