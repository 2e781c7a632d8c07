// The records the main window keeps for its pages.

#include <gtest/gtest.h>

#include <memory>

#include "beamora/testing/temp_profile.h"
#include "main_window/app_frame_window.h"

namespace {

// Builds one main window and follows its three records through setter and getter. The values
// before any setter are checked first. Then the connect, cast and pod records are each given
// filled in, and the getters show which fields the window took over. Destroying the window at the
// end must clear the instance pointer.
TEST(AppFrameRecords, DefaultsAndWhatEachSetterTakesOver) {
  beamora::testing::TempProfile profile;
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");  // no screen-lock bus
  auto window = std::make_unique<AppFrameWindow>();
  EXPECT_EQ(AppFrameWindow::Instance(), window.get());

  const ProjectionInfo cast = window->GetCastInfo();
  EXPECT_EQ(cast.handle, 0);
  EXPECT_EQ(cast.kind, -1);
  EXPECT_EQ(cast.index, -1);
  EXPECT_EQ(cast.talkId, -1);
  EXPECT_TRUE(cast.audioShare);
  EXPECT_FALSE(cast.sharing);
  EXPECT_FALSE(window->IsDpxHardCodeType());
  EXPECT_TRUE(window->IsDpxNeedAudioDriver());
  EXPECT_TRUE(window->GetHostName().isEmpty());

  // Each field that must be left out gets a value other than the one expected to remain, so a
  // wrongly copied field shows. For example, number is given as 4 and must still read 1, and
  // pairingKind is given as 2 and must read 0.
  ConnectRecord given;
  given.connectedId = 7;
  given.address = "127.0.0.1";
  given.number = 4;
  given.pairingKind = 2;
  given.shareCode = "ABC123";
  given.mac = "00:11:22:33:44:55";
  given.deviceKey = "key";
  given.first = false;
  given.connected = true;
  window->SetConnectInfo(given);
  const ConnectRecord kept = window->GetConnectInfo();
  EXPECT_EQ(kept.connectedId, 7);
  EXPECT_EQ(kept.address, "127.0.0.1");
  EXPECT_FALSE(kept.first);
  EXPECT_TRUE(kept.connected);
  EXPECT_EQ(kept.number, 1) << "the other fields keep the window's initial values";
  EXPECT_EQ(kept.pairingKind, 0);
  EXPECT_TRUE(kept.shareCode.isEmpty());
  EXPECT_TRUE(kept.mac.isEmpty());
  EXPECT_TRUE(kept.deviceKey.isEmpty());

  // Stored whole while no projection page exists.
  ProjectionInfo sharing{0x4a00001, "Terminal", 6, true, 3, 12, 2, false, true};
  window->SetCastInfo(sharing);
  const ProjectionInfo stored = window->GetCastInfo();
  EXPECT_EQ(stored.handle, 0x4a00001);
  EXPECT_EQ(stored.name, "Terminal");
  EXPECT_EQ(stored.kind, 6);
  EXPECT_TRUE(stored.kindFlag);
  EXPECT_EQ(stored.index, 3);
  EXPECT_EQ(stored.talkId, 12);
  EXPECT_EQ(stored.selectedIndex, 2);
  EXPECT_FALSE(stored.audioShare);
  EXPECT_TRUE(stored.sharing);

  // Both flags are the reverse of the defaults checked at the top, so a setter that dropped them
  // would fail here.
  window->SetDpxInfo({"SN-1", "2.1.0", true, false});
  EXPECT_EQ(window->GetDpxInfo().serialNumber, "SN-1");
  EXPECT_EQ(window->GetDpxInfo().softwareVersion, "2.1.0");
  EXPECT_TRUE(window->IsDpxHardCodeType());
  EXPECT_FALSE(window->IsDpxNeedAudioDriver());

  // No Uninit runs in this test, so destruction alone has to clear the pointer.
  window.reset();
  EXPECT_EQ(AppFrameWindow::Instance(), nullptr);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
