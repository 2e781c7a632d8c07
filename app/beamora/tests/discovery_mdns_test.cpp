// The discovery panel over the real cast-transfer module and real
// multicast-DNS answers: the module's port and group are moved to a room
// responder of the test on 127.0.0.1, which answers as the rooms it is given.

// The framework headers name members "signals": before any Qt header.
#include "pairing/device_discovery_widget.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/room_mdns_responder.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "marlui/desktop_permissions.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_list_widget.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::MdnsRoom;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// Runs one panel through several searches whose answers come over a real socket, checking the page
// and list that each set of rooms leaves. SetUp hands the responder's port and group to the
// transfer module's profile before the framework starts, since the module reads them only then.
// The test swaps the responder's rooms before each search and uses the running count of finish
// signals to tell which search has ended. A last search with one room supplies the connect request
// to check.
class DiscoveryMdnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    // A zero port would be filed below as the module's target, so the fixture stops before
    // anything starts.
    ASSERT_NE(responder.Port(), 0);
    // Read as the transfer module starts.
    ASSERT_TRUE(framework.SetProfile("cast_transfer.mdns.port", static_cast<int>(responder.Port())));
    ASSERT_TRUE(framework.SetProfile("cast_transfer.mdns.group", std::string("127.0.0.1")));
    ASSERT_TRUE(framework.Start());
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, true);
    // The default search time: rooms answering inside it are listed.
    PublicEnv::Instance()->SetProfile(QStringLiteral("cast.device_discovery.time"), 3);
    UserEnv::Instance()->SetProfile(QStringLiteral("projection.device_discovery"), true);
  }
  // The answer lives outside the fixture and would reach later tests. TearDown runs even when the
  // body returned early or a fatal assertion ended it.
  void TearDown() override { SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt); }

  // Members are destroyed in reverse order, so the framework goes first, while the responder and
  // profile it was set up with still exist.
  beamora::testing::TempProfile profile;
  beamora::testing::RoomMdnsResponder responder;
  beamora::testing::UiFramework framework;
};

TEST_F(DiscoveryMdnsTest, AnsweredRoomsAreListedAndTheChosenOneBecomesTheRequest) {
  auto panel = std::make_unique<DeviceDiscoveryWidget>(nullptr);
  panel->show();
  ASSERT_TRUE(WaitUntilUi([&] { return panel->isVisible(); }));
  if (!panel->IsOnline()) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  zxListWidget* list = panel->GetListWidget();

  struct Row {
    const char* name;
    std::vector<MdnsRoom> rooms;
    std::vector<QString> listed;  // empty: nothing found
    bool scrollBar;
  };
  const Row rows[] = {
      {"two rooms, one as JSON and a name with markup",
       {{"<b>Room</b>", "127.0.0.1", "0a1b2c3d4e5f", false}, {"Room B", "127.0.0.2", "66778899aabb", true}},
       {"<b>Room</b>", "Room B"},
       false},
      {"three rooms and one without an address",
       {{"Room A", "127.0.0.3", "001122334455", false},
        {"Room B", "127.0.0.2", "66778899aabb", true},
        {"Room C", "127.0.0.4", "ccddeeff0011", false},
        {"Room D", "", "ddeeff001122", false}},
       {"Room A", "Room B", "Room C"},
       true},
      {"a silent network", {}, {}, false},
  };
  int searches = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    responder.SetRooms(row.rooms);
    // Showing the panel already began the first search. Asking for another while it runs returns
    // false and would fail the assertion, so only later rows start one.
    if (searches > 0) {
      ASSERT_TRUE(panel->StartDiscover());
    }
    ++searches;
    ASSERT_TRUE(WaitUntilUi([&] { return finished.count() == searches; }, 20s));
    // This branch depends on the row order: the silent row follows the three-room row, whose 3
    // entries are the ones still counted here.
    if (row.listed.empty()) {
      EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
      EXPECT_EQ(static_cast<int>(panel->GetDeviceList().size()), 3) << "the last list stays for the UI-SDK";
      continue;
    }
    EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
    ASSERT_EQ(list->count(), static_cast<int>(row.listed.size()));
    for (int i = 0; i < list->count(); ++i) {
      auto* label = FindWidget<QLabel>(list->itemWidget(list->item(i)), "DeviceItemTextlbl");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), row.listed[i]);
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The wait doubles as a negative check: where no bar is expected it must run out its 300 ms
    // without seeing one, while an expected bar gets up to 5 s.
    EXPECT_EQ(WaitUntilUi([&] { return list->verticalScrollBar()->isVisible(); }, row.scrollBar ? 5s : 300ms),
              row.scrollBar);
    SaveScreenshot(panel.get(), QString::number(searches));
  }
  EXPECT_GE(responder.Queries(), 3);

  // The simulator's room chosen: a multicast-DNS request with its MAC.
  responder.SetRooms({{"Room Simulator", "127.0.0.1", "0a1b2c3d4e5f", false}});
  ASSERT_TRUE(panel->StartDiscover());
  ++searches;
  ASSERT_TRUE(WaitUntilUi([&] { return finished.count() == searches; }, 20s));
  QSignalSpy chosen(panel.get(), &DeviceDiscoveryWidget::SignalDiscoverySelectConnect);
  EXPECT_FALSE(panel->PairByDiscoverIndex(-1));
  // One room leaves 0 as the only valid index. Index 1 would have been accepted with the earlier
  // three-room list, so its refusal also shows that the list was replaced.
  EXPECT_FALSE(panel->PairByDiscoverIndex(1));
  ASSERT_TRUE(panel->PairByDiscoverIndex(0));
  ASSERT_EQ(chosen.count(), 1);
  const auto request = chosen.at(0).at(0).value<marl::cast_connect::ConnectInfo>();
  EXPECT_EQ(request.remoteIp, "127.0.0.1");
  EXPECT_EQ(request.pcClientAuthType, 1);
  EXPECT_EQ(request.deviceMac, "0a1b2c3d4e5f");
  EXPECT_TRUE(request.shareCode.empty());
}

}  // namespace
