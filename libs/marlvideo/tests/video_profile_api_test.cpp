// The video profile module's client API: its 45 methods against a recording
// module filed with the module manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/fake_video_modules.h"
#include "marl/video/api/module_api_frame.h"
#include "marl/video_profile/video_profile_api.h"

namespace marl::video_profile::test {
namespace {

using client_api::test::NoFields;
using client_api::test::TableRow;
using video::test::FakeVideoProfile;

// Switches the method-frame fault through the hooks object the module API frame hands out. The
// switch belongs to no single row: the same function goes to each of them, so a fault left on
// after one row would still be on for the next.
void SetFault(bool enabled) { video::detail::ModuleApiHooks().SetMethodFrameFault(enabled); }

// Builds one row from a bare method name, which must exist under the same spelling in both
// VideoProfile and VideoProfileApi, or the row does not compile. GetMaxFps, for example, yields
// both member pointers and the strings video_profileGetMaxFps (joined with no separator) and
// VideoProfileApi::GetMaxFps.
#define MARL_PROFILE_ROW(Name, Slot)                                                                               \
  client_api::test::MethodRow<FakeVideoProfile, VideoProfile, &VideoProfile::Name, NoFields>(                     \
      {#Name, "video_profile" #Name, "marl.video_profile", "VideoProfileApi::" #Name, Slot, false}, &VideoProfileApi::Name, \
      SetFault)

// The rows are only collected here and run afterwards, so the size of the table is settled before
// the first method is called.
TEST(VideoProfileApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  // Slots rise by one from 7 to 51 with no gap, in the order of the interface. The SlotOrder test
  // expects the same numbers, so a method added or moved has to be changed in both tables.
  const std::vector<TableRow> rows = {
      MARL_PROFILE_ROW(GetDevicePerformanceLevel, 7),
      MARL_PROFILE_ROW(SetHardwareEnable, 8),
      MARL_PROFILE_ROW(GetHardwareEnable, 9),
      MARL_PROFILE_ROW(SetYuv444Enable, 10),
      MARL_PROFILE_ROW(GetYuv444Enable, 11),
      MARL_PROFILE_ROW(SetYuv444StandardEnable, 12),
      MARL_PROFILE_ROW(GetYuv444StandardEnable, 13),
      MARL_PROFILE_ROW(SetShareModeConfig, 14),
      MARL_PROFILE_ROW(GetShareModeConfig, 15),
      MARL_PROFILE_ROW(GetDumpConfig, 16),
      MARL_PROFILE_ROW(SetHardwareType, 17),
      MARL_PROFILE_ROW(GetHardwareType, 18),
      MARL_PROFILE_ROW(SetH265EncodeEnable, 19),
      MARL_PROFILE_ROW(GetH265EncodeEnable, 20),
      MARL_PROFILE_ROW(SetUseHardwareCodec, 21),
      MARL_PROFILE_ROW(Set4kShareEnable, 22),
      MARL_PROFILE_ROW(Get4kShareEnable, 23),
      MARL_PROFILE_ROW(Set4kMainStreamEnable, 24),
      MARL_PROFILE_ROW(Get4kMainStreamEnable, 25),
      MARL_PROFILE_ROW(SetFrameLevelRateCtrlEnable, 26),
      MARL_PROFILE_ROW(GetFrameLevelRateCtrlEnable, 27),
      MARL_PROFILE_ROW(SetHighPerformanceSubscribeMaxScore, 28),
      MARL_PROFILE_ROW(GetHighPerformanceSubscribeMaxScore, 29),
      MARL_PROFILE_ROW(SetLowPerformanceSubscribeMaxScore, 30),
      MARL_PROFILE_ROW(GetLowPerformanceSubscribeMaxScore, 31),
      MARL_PROFILE_ROW(SetSvcVisualControlEnable, 32),
      MARL_PROFILE_ROW(GetSvcVisualControlEnable, 33),
      MARL_PROFILE_ROW(Set1080P60FpsEnable, 34),
      MARL_PROFILE_ROW(Get1080P60FpsEnable, 35),
      MARL_PROFILE_ROW(GetVideoStreamFps, 36),
      MARL_PROFILE_ROW(GetShareStreamFps, 37),
      MARL_PROFILE_ROW(SetVideoStreamFps, 38),
      MARL_PROFILE_ROW(SetShareStreamFps, 39),
      MARL_PROFILE_ROW(GetNamePlateEnable, 40),
      MARL_PROFILE_ROW(SetNamePlateEnable, 41),
      MARL_PROFILE_ROW(SetFrameLogEnable, 42),
      MARL_PROFILE_ROW(GetFrameLogEnable, 43),
      MARL_PROFILE_ROW(SetMaxFps, 44),
      MARL_PROFILE_ROW(GetMaxFps, 45),
      MARL_PROFILE_ROW(SetSmoothDataEnc720p1080pCoexist, 46),
      MARL_PROFILE_ROW(GetSmoothDataEnc720p1080pCoexist, 47),
      MARL_PROFILE_ROW(SetDocumentSoftwareEncoder, 48),
      MARL_PROFILE_ROW(GetDocumentSoftwareEncoder, 49),
      MARL_PROFILE_ROW(SetMediaCodecEnable, 50),
      MARL_PROFILE_ROW(GetMediaCodecEnable, 51),
  };
  // 51 - 7 + 1 = 45. An assertion rather than an expectation, so a row dropped or added by mistake
  // stops the test before any check runs.
  ASSERT_EQ(rows.size(), 45u);
  for (const auto& row : rows) row.check();
}

}  // namespace
}  // namespace marl::video_profile::test
