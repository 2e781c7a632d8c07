// The device-management interface's virtual slots, from the header alone:
// the client API, the IPC layer and the audio library call by these places.

#include <gtest/gtest.h>

#include <cstring>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/devman/devman.h"

namespace {

using marl::client_api::test::Slot;
using marl::devman::Devman;

// Compares the virtual table position of each listed method with a fixed number. Callers built
// against the header find a method by its position, so a virtual function inserted, removed or
// moved shifts those behind it: one added just before GetSignals would push it from 6 to 7, and
// the later rows with it.
TEST(DevmanInterface, SlotOrder) {
  // OnStart is followed directly by OnStop at 5; slots 0, 1, 3 and 4 have no row here. From 5 on
  // the numbers run without a gap up to 54.
  const struct {
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  } cases[] = {
      {Slot(&Devman::OnStart), 2},
      {Slot(&Devman::OnStop), 5},
      {Slot(&Devman::GetSignals), 6},
      {Slot(&Devman::SetDevmanEnable), 7},
      {Slot(&Devman::GetDevmanEnable), 8},
      {Slot(&Devman::SetDispatcherHost), 9},
      {Slot(&Devman::GetDispatcherHost), 10},
      {Slot(&Devman::SetDevmanDispatcherHost), 11},
      {Slot(&Devman::GetDevmanDispatcherHost), 12},
      {Slot(&Devman::RefreshDispatcherHost), 13},
      {Slot(&Devman::GetRegisterState), 14},
      {Slot(&Devman::SetRegisterInfos), 15},
      {Slot(&Devman::UploadDevmanOtherInfo), 16},
      {Slot(&Devman::UploadEvent), 17},
      {Slot(&Devman::UploadAlarm), 18},
      {Slot(&Devman::UploadAlarm2), 19},
      {Slot(&Devman::GetStaticMessageList), 20},
      {Slot(&Devman::DownloadFile), 21},
      {Slot(&Devman::SetAutoPStatus), 22},
      {Slot(&Devman::GetAutoPStatus), 23},
      {Slot(&Devman::SendDevmanRequest), 24},
      {Slot(&Devman::UploadAllUsbsInfo), 25},
      {Slot(&Devman::UploadPlugUsbsInfo), 26},
      {Slot(&Devman::UploadUnplugUsbsInfo), 27},
      {Slot(&Devman::GetPackagesInfo), 28},
      {Slot(&Devman::GetVersionUpdateInfo), 29},
      {Slot(&Devman::UploadFeedback), 30},
      {Slot(&Devman::UploadBatEvents), 31},
      {Slot(&Devman::GetHttpTaskId), 32},
      {Slot(&Devman::CancelHttpByTaskId), 33},
      {Slot(&Devman::GetUpProgressByTaskId), 34},
      {Slot(&Devman::GetFeedBackProgress), 35},
      {Slot(&Devman::GetDnProgressByTaskId), 36},
      {Slot(&Devman::GetSoftwareVersion), 37},
      {Slot(&Devman::GetRegisterInfo), 38},
      {Slot(&Devman::UploadMediaTrackInfo), 39},
      {Slot(&Devman::UploadBuriedPointInfo), 40},
      {Slot(&Devman::UploadUserEventsInfo), 41},
      {Slot(&Devman::GetServer), 42},
      {Slot(&Devman::StartAutoPByUrl), 43},
      {Slot(&Devman::GetSmartServer), 44},
      {Slot(&Devman::ClearAccessCache), 45},
      {Slot(&Devman::SetTenantId), 46},
      {Slot(&Devman::ReportUpgradeFailure), 47},
      {Slot(&Devman::FinishAlarmUpload), 48},
      {Slot(&Devman::SetDevmanDispatcherHostBySource), 49},
      {Slot(&Devman::Forward), 50},
      {Slot(&Devman::SetZlapEnv), 51},
      {Slot(&Devman::SetAccessToken), 52},
      {Slot(&Devman::SetLanguage), 53},
      {Slot(&Devman::OnStartHook), 54},
  };
  // EXPECT keeps the loop going, so one run shows every shifted method. The row printed is the
  // table index and not the slot: from row 1 on the slot is the row plus 4, so row 2 is GetSignals
  // at 6.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].slot, cases[i].expected) << "row " << i;
  }
  // The pointer-to-member word itself: 1 + 8 * slot on this ABI.
  std::ptrdiff_t word = 0;
  auto member = &Devman::OnStartHook;
  // A pointer to a member function is larger than one word; only its first word is copied, which
  // for a virtual function holds the encoded table offset.
  std::memcpy(&word, &member, sizeof(word));
  // With 8 bytes per entry, slot 54 lies at offset 432, and the added 1 marks the function as
  // virtual, giving 433.
  EXPECT_EQ(word, 1 + 8 * 54);
}

}  // namespace
