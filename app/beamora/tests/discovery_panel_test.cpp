// The discovery panel of the pairing page over scripted cast-transfer,
// ultrasound and Bluetooth modules behind the real client APIs: the search,
// the merge of the three sources, the pages it shows and the connect request
// a chosen room becomes.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_bluetooth.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_ultrasound.h"
#include "marl/base/module/module_manager.h"
#include "marl/bluetooth/bluetooth.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/ultrasound/ultrasound.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QNetworkInterface>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "marlui/desktop_permissions.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_list_widget.h"
#include "marlui/zx_style.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/find_device_widget.h"
#include "pairing/pairing_window.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using marl::cast_transfer::CastDeviceInfo;
using BleInfo = marl::bluetooth::DetectInfo;
using HeardInfo = marl::ultrasound::DetectInfo;

// Feeds the panel fixed answers through module fakes and compares the list, page, log lines and
// connect request that come out. Script() loads one set of answers; a search begun by showing the
// panel, by StartDiscover() or by a retry event collects them, and the finish signal marks when
// the list can be read. The fakes must be filed before the framework starts. Two tests go another
// way: one steps the ring animation by hand, and one reruns this binary in its own network
// namespace so that the link can be taken down.
std::string Describe(const DeviceInfo& d) {
  return std::to_string(d.type) + " " + d.name.toStdString() + " " + d.ip.toStdString() + " " +
         d.mac.toStdString() + " " + d.secretKey.toStdString() + " " + std::to_string(d.port);
}

std::vector<std::string> Describe(const DeviceList& list) {
  std::vector<std::string> out;
  for (const DeviceInfo& d : list) out.push_back(Describe(d));
  return out;
}

// What the three sources answer.
struct Sources {
  // The case table fills these members by position. Swapping the two flags would still compile and
  // silently change what each case means.
  std::vector<CastDeviceInfo> mdns;
  std::vector<HeardInfo> heard;
  std::vector<BleInfo> ble;
  bool receive = true;
  // False makes the Bluetooth fake report that it is not supported, so a default Sources stands
  // for a search that finds nothing while ultrasound reception is on.
  bool bleReady = false;
};

class DiscoveryPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // Filed before the framework makes its modules: these answer.
    modules->Clear();
    // The fixture keeps its own pointer to each fake, so a test can change the answers and read
    // the calls of the very object the client APIs reach.
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    modules->Add(typeid(marl::ultrasound::Ultrasound), ultrasound);
    modules->Add(typeid(marl::bluetooth::Bluetooth), bluetooth);
    ASSERT_TRUE(framework.Start());
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, true);
    PublicEnv::Instance()->SetProfile(QStringLiteral("cast.device_discovery.time"), 1);
    UserEnv::Instance()->SetProfile(QStringLiteral("projection.device_discovery"), true);
    // Starts from empty answers. A test that needs rooms calls Script() again before the search
    // that should find them.
    Script(Sources{});
  }
  void TearDown() override { SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt); }

  void Script(const Sources& s) {
    transfer->SetDiscoveredDevices(s.mdns);
    // The closure holds its own copy of the answers because it is called later, when a temporary
    // such as Sources{} is gone. A call not named here gets an empty std::any, and the type
    // returned is the exact type an any_cast must ask for.
    ultrasound->SetScript([s](const auto& call) -> std::any {
      if (call.name == "GetUltrasoundRecvEnable") return s.receive;
      if (call.name == "GetDetectInfo") return s.heard;
      return {};
    });
    bluetooth->SetScript([s](const auto& call) -> std::any {
      if (call.name == "GetBluetoothSupportStatus") {
        return s.bleReady ? marl::bluetooth::kBleReady : marl::bluetooth::kBleNotSupported;
      }
      // The user's choice stays on, with an adapter or without one.
      if (call.name == "GetBluetoothDetectEnable") return true;
      if (call.name == "GetDetectInfo") return s.ble;
      return {};
    });
  }

  template <typename Fake>
  static int CallsOf(const Fake& fake, const std::string& name) {
    return fake->CallCount(name);
  }

  // A shown panel, online; null (the test skipped or failed) without an
  // active network interface.
  std::unique_ptr<DeviceDiscoveryWidget> ShowPanel(bool styled = false) {
    auto panel = std::make_unique<DeviceDiscoveryWidget>(nullptr);
    // The sheets go on before the first show, so the panel is laid out with them from the start.
    if (styled) Style(panel.get());
    panel->show();
    if (!WaitUntilUi([&] { return panel->isVisible(); })) return nullptr;
    if (!panel->IsOnline()) return nullptr;
    // With the microphone allowed, the returned panel is already searching. Tests attach their spy
    // straight away and wait for that search instead of starting one.
    return panel;
  }

  // The application's style sheets.
  static void Style(QWidget* widget) {
    // The name registered here has to be the one given to zxSetStyleSheet below; it ties the three
    // sheets to the widget.
    modHighDpi_RegFunc("DiscoveryPanelTest", {"framebase", "combinewidgets", "projection"});
    zxSetStyleSheet(widget, "DiscoveryPanelTest", false);
  }

  // Waits for the running search's end.
  static bool WaitFinished(QSignalSpy& finished, int count = 1) {
    // The count is the spy's running total, not the number of new signals: a test that keeps one
    // spy waits for 2 on its second search and 3 on its third. The 10 s limit leaves room for the
    // longest search time set here, 4 s.
    return WaitUntilUi([&] { return finished.count() >= count; }, 10s);
  }

  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  // GoogleTest builds a new fixture for each test, so the fakes and their call counts start fresh.
  // The Clear() in SetUp drops what an earlier test had filed.
  std::shared_ptr<beamora::testing::FakeCastTransfer> transfer = std::make_shared<beamora::testing::FakeCastTransfer>();
  std::shared_ptr<beamora::testing::FakeUltrasound> ultrasound = std::make_shared<beamora::testing::FakeUltrasound>();
  std::shared_ptr<beamora::testing::FakeBluetooth> bluetooth = std::make_shared<beamora::testing::FakeBluetooth>();
};

// A macro, because it declares the panel in the test's own scope and returns from the test body,
// which a function could not do. Inside a loop the return ends the whole test, not just the
// current case.
#define SHOW_PANEL_OR_RETURN(panel, ...)                                                   \
  auto panel = ShowPanel(__VA_ARGS__);                                                     \
  if (!panel) {                                                                            \
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel"); \
    return;                                                                                \
  }

TEST_F(DiscoveryPanelTest, TheThreeSourcesMergeIntoOneOrderedList) {
  struct Case {
    const char* name;
    Sources sources;
    std::vector<std::string> expected;
    const char* logged;  // a line the search writes, or empty
  };
  // Nine entries exceed the limit of five. With 3 and 6 nameless, the first five named ones are 1,
  // 2, 4, 5 and 7, so 8 and 9 drop out although they have names.
  std::vector<BleInfo> nine;
  for (int i = 1; i <= 9; ++i) {
    BleInfo b;
    b.strIp = "10.1.0." + std::to_string(i);
    b.iPort = 7000 + i;
    b.strMacAddr = "b" + std::to_string(i);
    // The third and the sixth have no name.
    b.strStateName = (i == 3 || i == 6) ? "" : "Ble " + std::to_string(i);
    nine.push_back(b);
  }
  const std::vector<Case> cases = {
      {"ultrasound and multicast DNS at one address: one multicast-DNS entry on top, the key kept",
       {{{"Room A", "10.0.0.1", "aa"}, {"Room B", "10.0.0.2", "bb"}}, {{"10.0.0.1", "KEY123456"}}, {}, true, false},
       {"0 Room A 10.0.0.1 aa KEY123456 0", "0 Room B 10.0.0.2 bb  0"},
       "GetUltrasoundList GetCastDeviceInfo stDeviceInfo secretKey *** ip 10.0.0.1"},
      {"two equal multicast-DNS entries matched by ultrasound: both leave their group, the last names it",
       {{{"Room A", "10.0.0.1", "aa"}, {"Room A", "10.0.0.1", "a2"}, {"Room C", "10.0.0.3", "cc"}},
        {{"10.0.0.1", "KEY123456"}},
        {},
        true,
        false},
       {"0 Room A 10.0.0.1 a2 KEY123456 0", "0 Room C 10.0.0.3 cc  0"},
       ""},
      {"seven named and two nameless Bluetooth entries: the first five named",
       {{}, {}, nine, true, true},
       {"2 Ble 1 10.1.0.1 b1  7001", "2 Ble 2 10.1.0.2 b2  7002", "2 Ble 4 10.1.0.4 b4  7004",
        "2 Ble 5 10.1.0.5 b5  7005", "2 Ble 7 10.1.0.7 b7  7007"},
       "FixBluetoothTypeDeviceItems m_listBluetoothDevice.size:9 KeepMaxCount:5"},
      {"Bluetooth at an ultrasound address: the nameless ultrasound entry becomes the Bluetooth one",
       {{{"Room M", "10.0.0.9", "mm"}},
        {{"10.0.0.5", "KEY555555"}},
        {{"10.0.0.5", 7100, "b5", "Ble Room", 0}, {"10.0.0.6", 7200, "b6", "Other", 0}},
        true,
        true},
       {"2 Ble Room 10.0.0.5 b5  7100", "2 Other 10.0.0.6 b6  7200", "0 Room M 10.0.0.9 mm  0"},
       "GetBluetoothList GetCastDeviceInfo stateName:Ble Room macAddr:b5 ip:10.0.0.5 port:7100"},
      {"a Bluetooth entry takes the longer name of a multicast-DNS entry at its address",
       {{{"Meeting Room 4", "10.0.0.4", "m4"}}, {}, {{"10.0.0.4", 7300, "b4", "MR4", 0}}, true, true},
       {"2 Meeting Room 4 10.0.0.4 b4  7300"},
       ""},
      {"reception off: no ultrasound entries",
       {{{"Room A", "10.0.0.1", "aa"}}, {{"10.0.0.1", "KEY123456"}}, {}, false, false},
       {"0 Room A 10.0.0.1 aa  0"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.sources);
    // The fakes outlive each case and go on counting, so every case takes readings first and
    // checks only the difference.
    const int detects = CallsOf(ultrasound, "StartUltrasoundDetect");
    const int reads = CallsOf(ultrasound, "GetDetectInfo");
    const int stored = CallsOf(bluetooth, "SetBluetoothDetectEnable");
    const int bleStarts = CallsOf(bluetooth, "StartBluetoothDetect");
    // Capturing begins before the panel exists, so lines written while it is built and first shown
    // are included.
    UiLogCapture log;
    SHOW_PANEL_OR_RETURN(panel);
    QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
    EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kFindDevicePage);
    ASSERT_TRUE(WaitFinished(finished));
    EXPECT_EQ(Describe(panel->GetDeviceList()), c.expected);
    // Tests the first character, so an empty string skips the log check.
    if (*c.logged) {
      EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {c.logged}), 1) << c.logged;
    }
    EXPECT_FALSE(log.Contains("KEY123456")) << "keys never reach the log";
    // With reception off, detection is neither started nor read. That is why the scripted key at
    // Room A's address leaves no trace in the last case.
    EXPECT_EQ(CallsOf(ultrasound, "StartUltrasoundDetect") - detects, c.sources.receive ? 1 : 0);
    EXPECT_EQ(CallsOf(ultrasound, "GetDetectInfo") - reads, c.sources.receive ? 1 : 0);
    EXPECT_EQ(CallsOf(bluetooth, "SetBluetoothDetectEnable") - stored, 0) << "a search stores no choice";
    // The fake reports the user's Bluetooth choice as on in every case, so the support status
    // alone decides between one start and none.
    EXPECT_EQ(CallsOf(bluetooth, "StartBluetoothDetect") - bleStarts, c.sources.bleReady ? 1 : 0)
        << "Bluetooth searched only when ready";
  }
}

TEST_F(DiscoveryPanelTest, WithoutTheMicrophoneReceptionIsSwitchedOffAndNoSearchStarts) {
  // Replaces the answer given in SetUp and has to come before the panel is shown, since showing it
  // is what would begin a search.
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, false);
  SHOW_PANEL_OR_RETURN(panel);
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
  EXPECT_EQ(transfer->discoveryStarts.load(), 0);
  ASSERT_EQ(CallsOf(ultrasound, "SetUltrasoundRecvEnable"), 1);
  for (const auto& call : ultrasound->Calls()) {
    if (call.name == "SetUltrasoundRecvEnable") {
      // The recorded arguments must be exactly a std::tuple<bool>; any_cast throws on another
      // type, which fails the test.
      EXPECT_FALSE(std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments)));
    }
  }
  EXPECT_FALSE(panel->IsDiscoveryTimerActive());
  // A refresh asks again and stays.
  panel->StartDiscover();
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
  EXPECT_EQ(transfer->discoveryStarts.load(), 0);
}

TEST_F(DiscoveryPanelTest, PagesFollowTheResultAndTheListShowsNamesAsTyped) {
  // Long enough to watch the rings.
  PublicEnv::Instance()->SetProfile(QStringLiteral("cast.device_discovery.time"), 2);
  Sources two;
  two.mdns = {{"<b>Room</b>", "10.0.0.1", "aa"}, {"Room B", "10.0.0.2", "bb"}};
  Script(two);
  SHOW_PANEL_OR_RETURN(panel, true);
  QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  EXPECT_TRUE(panel->GetFindDeviceWidget()->IsSearching());
  // The leading ring starts at 30 and grows by 2 a step, so it passes 100 after 36 steps. A
  // stopped animation would stay at its start and run out the wait.
  EXPECT_TRUE(WaitUntilUi([&] { return panel->GetFindDeviceWidget()->LeadingRadius() > 100; }, 3s))
      << "the rings grow while searching";
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(panel.get(),
                                                   {{"FindDeviceTextlbl", "talk.Searching for nearby devices"}}));
  SaveScreenshot(panel.get(), "Searching");
  ASSERT_TRUE(WaitFinished(finished));
  EXPECT_FALSE(panel->GetFindDeviceWidget()->IsSearching());
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  // The value is "More" from two rooms up and "One" for a single room. The shadow is checked as
  // well because a Qt style sheet selector reads the property of the widget it matches, not of its
  // parent.
  EXPECT_EQ(panel->property("type").toString(), "More");
  EXPECT_EQ(FindWidget<QWidget>(panel.get(), "PairRoundShadow")->property("type").toString(), "More");
  zxListWidget* list = panel->GetListWidget();
  ASSERT_EQ(list->count(), 2);
  auto* first = FindWidget<QLabel>(list->itemWidget(list->item(0)), "DeviceItemTextlbl");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "<b>Room</b>");
  // text() returns the string as it was set even when a label renders it as rich text. Only the
  // format proves that the tags appear as typed.
  EXPECT_EQ(first->textFormat(), Qt::PlainText);
  EXPECT_TRUE(WaitUntilUi([&] { return first->isVisible(); }));
  EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "no scroll bar for two";
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(panel.get(), {{"ShowDeviceTitlelbl", "talk.Nearby devices"}}));
  SaveScreenshot(panel.get(), "TwoRooms");

  // A refresh: three rooms bring the scroll bar.
  Sources three = two;
  three.mdns.push_back({"Room C", "10.0.0.3", "cc"});
  Script(three);
  // click() emits its signal before it returns, so the page can be checked on the next line. The
  // new answers had to be scripted before it.
  FindWidget<QPushButton>(panel.get(), "ShowDeviceFlashBtn")->click();
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kFindDevicePage);
  // A refresh while searching starts nothing new.
  EXPECT_FALSE(panel->StartDiscover());
  ASSERT_TRUE(WaitFinished(finished, 2));
  // The end's waiting reads ran after every start handed on before them.
  EXPECT_EQ(transfer->discoveryStarts.load(), 2);
  ASSERT_EQ(list->count(), 3);
  EXPECT_TRUE(WaitUntilUi([&] { return list->verticalScrollBar()->isVisible(); })) << "a scroll bar from three";
  SaveScreenshot(panel.get(), "ThreeRooms");

  // One room: "One".
  Sources one;
  one.mdns = {{"Room A", "10.0.0.1", "aa"}};
  Script(one);
  ASSERT_TRUE(panel->StartDiscover());
  ASSERT_TRUE(WaitFinished(finished, 3));
  EXPECT_EQ(panel->property("type").toString(), "One");
  EXPECT_EQ(list->count(), 1);

  // Nothing found: page 0, the last list kept for the UI-SDK.
  Script(Sources{});
  ASSERT_TRUE(panel->StartDiscover());
  ASSERT_TRUE(WaitFinished(finished, 4));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
  // An empty result moves the page but leaves the property and the list as the previous search set
  // them, so both still describe Room A.
  EXPECT_EQ(panel->property("type").toString(), "One");
  EXPECT_EQ(Describe(panel->GetDeviceList()), (std::vector<std::string>{"0 Room A 10.0.0.1 aa  0"}));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      panel.get(), {{"NoDeviceTextlbl", "talk.No conference room equipment detected, you can try"},
                    {"NoDeviceFlashBtn", "talk.Refresh"}}));
  SaveScreenshot(panel.get(), "NoRoom");
}

TEST_F(DiscoveryPanelTest, AChosenRoomBecomesTheConnectRequestOfItsKind) {
  // One entry from each source, all at different addresses, so nothing merges and each kind of
  // request can be checked by itself.
  Sources s;
  s.mdns = {{"Room A", "10.0.0.1", "aa:bb"}};
  s.heard = {{"10.0.0.7", "KEY777777"}};
  s.ble = {{"10.0.0.8", 7800, "b8", "Ble Room", 0}};
  s.bleReady = true;
  Script(s);
  SHOW_PANEL_OR_RETURN(panel);
  QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  QSignalSpy chosen(panel.get(), &DeviceDiscoveryWidget::SignalDiscoverySelectConnect);
  ASSERT_TRUE(WaitFinished(finished));
  // Ultrasound, Bluetooth, multicast DNS.
  ASSERT_EQ(Describe(panel->GetDeviceList()),
            (std::vector<std::string>{"1  10.0.0.7  KEY777777 0", "2 Ble Room 10.0.0.8 b8  7800",
                                      "0 Room A 10.0.0.1 aa:bb  0"}));
  zxListWidget* list = panel->GetListWidget();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(FindWidget<QLabel>(list->itemWidget(list->item(0)), "DeviceItemTextlbl")->text(), "10.0.0.7")
      << "an ultrasound entry shows its address";
  UiLogCapture log;
  struct Expect {
    // The request's kind is numbered differently from the list entry's type: ultrasound goes from
    // 1 to 3, Bluetooth from 2 to 4 and multicast DNS from 0 to 1.
    int kind;
    const char* ip;
    const char* mac;
    const char* key;
    int port;
  };
  // Follows the list's row order, because the loop uses one index for both.
  const Expect expected[] = {{3, "10.0.0.7", "", "KEY777777", 0}, {4, "10.0.0.8", "b8", "", 7800},
                             {1, "10.0.0.1", "aa:bb", "", 0}};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    QWidget* item = list->itemWidget(list->item(row));
    ASSERT_TRUE(WaitUntilUi([&] { return item->isVisible(); }));
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list. The wait above makes sure the row is laid out before its centre is taken.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    // Exactly one signal per click. A row that emitted twice, or not at all, would also shift the
    // index used to read the request.
    ASSERT_EQ(chosen.count(), row + 1);
    const auto info = chosen.at(row).at(0).value<marl::cast_connect::ConnectInfo>();
    EXPECT_EQ(info.remoteIp, expected[row].ip);
    EXPECT_EQ(info.authType, 1);
    EXPECT_EQ(info.pcClientAuthType, expected[row].kind);
    EXPECT_EQ(info.deviceMac, expected[row].mac);
    EXPECT_EQ(info.ultrasoundKey, expected[row].key);
    EXPECT_EQ(info.remotePort, expected[row].port);
    EXPECT_TRUE(info.shareCode.empty());
  }
  // The log gives addresses and MACs in full, but the key only as asterisks.
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"ChooseDevice Ultrasound ip 10.0.0.7 SecretKey ***"}), 1);
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"ChooseDevice Ble ip 10.0.0.8 mac b8"}), 1);
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"ChooseDevice mDNS ip 10.0.0.1 mac aa:bb"}), 1);

  // The UI-SDK's choice by position.
  EXPECT_FALSE(panel->PairByDiscoverIndex(-1));
  // With three rows the last valid index is 2, so 3 is the first one past the end. Neither refused
  // index may emit a request, hence the unchanged count of 3.
  EXPECT_FALSE(panel->PairByDiscoverIndex(3));
  EXPECT_EQ(chosen.count(), 3);
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"PairByDiscoverIndex input invalid index 3 size 3"}), 1);
  ASSERT_TRUE(panel->PairByDiscoverIndex(0));
  ASSERT_EQ(chosen.count(), 4);
  EXPECT_EQ(chosen.at(3).at(0).value<marl::cast_connect::ConnectInfo>().ultrasoundKey, "KEY777777");
  // This line contains the text a click logs for the same room, so the clicks are counted before
  // this choice is made.
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"PairByDiscoverIndex ChooseDevice Ultrasound ip 10.0.0.7 SecretKey ***"}),
            1);
  EXPECT_FALSE(log.Contains("KEY777777"));
}

TEST_F(DiscoveryPanelTest, StopAbortAndRetryKeepTheirRules) {
  Sources s;
  s.mdns = {{"Room A", "10.0.0.1", "aa"}, {"Room B", "10.0.0.2", "bb"}};
  Script(s);
  SHOW_PANEL_OR_RETURN(panel);
  QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  // Stop: page 0 at once, the search's own result at its timer.
  ASSERT_TRUE(panel->StopDiscover());
  // The first stop succeeded, so this one is refused although the search timer is still running:
  // the return value does not follow the timer.
  EXPECT_FALSE(panel->StopDiscover());
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
  EXPECT_TRUE(panel->IsDiscoveryTimerActive());
  ASSERT_TRUE(WaitFinished(finished));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  EXPECT_EQ(panel->GetListWidget()->count(), 2);

  // Abort: an empty list at once, page 0, the last list kept.
  ASSERT_TRUE(panel->StartDiscover());
  // The first search has already added to this count, so the abort is measured from here.
  const int stops = transfer->discoveryStops.load();
  panel->AbortDiscovery();
  // Read with no event processing in between, so the signal must be emitted inside
  // AbortDiscovery() itself.
  EXPECT_EQ(finished.count(), 2) << "at once";
  // Both stops are handed to the framework and answer later.
  EXPECT_TRUE(WaitUntilUi([&] { return transfer->discoveryStops.load() == stops + 1; }));
  // An absolute count: one stop came from the first search and one from the abort.
  EXPECT_TRUE(WaitUntilUi([&] { return CallsOf(ultrasound, "StopUltrasoundDetect") == 2; }));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kNoDevicePage);
  // Here an abort differs from StopDiscover(), which leaves the timer running and lets the result
  // arrive later.
  EXPECT_FALSE(panel->IsDiscoveryTimerActive());
  EXPECT_EQ(panel->GetDeviceList().size(), 2);

  // A retry request on the list page restarts the timer and the detection;
  // its end replaces the list.
  ASSERT_TRUE(panel->StartDiscover());
  ASSERT_TRUE(WaitFinished(finished, 3));
  ASSERT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  Sources heard = s;
  // No multicast-DNS room has this address, so the ultrasound entry stays separate and makes three
  // rows out of two, placed at the front.
  heard.heard = {{"10.0.0.5", "KEY555555"}};
  Script(heard);
  const int starts = CallsOf(ultrasound, "StartUltrasoundDetect");
  const int stopped = CallsOf(ultrasound, "StopUltrasoundDetect");
  ultrasound->GetSignals().onRetryDetect();
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf(ultrasound, "StartUltrasoundDetect") == starts + 1; }));
  // Checked without waiting: the detection is stopped before it is started again, so once the new
  // start is counted the stop must be there too.
  EXPECT_EQ(CallsOf(ultrasound, "StopUltrasoundDetect"), stopped + 1);
  EXPECT_TRUE(panel->IsDiscoveryTimerActive());
  ASSERT_TRUE(WaitFinished(finished, 4));
  EXPECT_EQ(panel->GetListWidget()->count(), 3);
  EXPECT_EQ(Describe(panel->GetDeviceList()).front(), "1  10.0.0.5  KEY555555 0");

  // After the quit request the retry events reach nothing.
  QMetaObject::invokeMethod(panel.get(), "SlotTryQuitApp");
  UiLogCapture log;
  const int before = CallsOf(ultrasound, "StartUltrasoundDetect");
  ultrasound->GetSignals().onRetryDetect();
  // An unchanged count means something only once the event has arrived. The log line shows that
  // the observer got it, and processEvents() then runs whatever it may have queued for the panel.
  EXPECT_TRUE(WaitUntilUi([&] { return log.Contains("UltrasoundObserver OnRetryDetect"); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(CallsOf(ultrasound, "StartUltrasoundDetect"), before);
  EXPECT_FALSE(panel->IsDiscoveryTimerActive());
}

TEST_F(DiscoveryPanelTest, ThePairingPageHoldsThePanelOnlyWithoutPodPairing) {
  auto* env = PublicEnv::Instance();
  env->SetProfile(QStringLiteral("general.enable_sdk"), true);
  env->SetProfile(QStringLiteral("cast.device_pairing.enable"), true);
  {
    // The settings take effect as the page is built, so each combination needs a new window;
    // changing them under an existing one would test nothing.
    CPairingWindow pairing(nullptr);
    EXPECT_EQ(pairing.GetDeviceDiscoveryWidget(), nullptr);
    pairing.SetDiscoveryVisible(true);  // nothing without a list
    EXPECT_EQ(pairing.findChild<DeviceDiscoveryWidget*>(), nullptr);
  }
  env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
  env->SetProfile(QStringLiteral("cast.device_discovery.enable"), false);
  {
    CPairingWindow pairing(nullptr);
    ASSERT_NE(pairing.GetDeviceDiscoveryWidget(), nullptr);
    EXPECT_TRUE(pairing.GetDeviceDiscoveryWidget()->isHidden()) << "discovery switched off";
  }
  env->SetProfile(QStringLiteral("cast.device_discovery.enable"), true);
  Sources s;
  // A loopback address, because choosing this room further down enters the page's own connect path
  // instead of just emitting a signal.
  s.mdns = {{"Room A", "127.0.0.1", "aa"}};
  Script(s);
  CPairingWindow pairing(nullptr);
  DeviceDiscoveryWidget* panel = pairing.GetDeviceDiscoveryWidget();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->pos(), QPoint(20, 70));
  EXPECT_EQ(panel->objectName(), "DeviceDiscoveryWidgetMacHighVersion");
  // ShowPanel() cannot be used here as the panel belongs to the page, so styling, showing and the
  // online check are done by hand.
  Style(&pairing);
  pairing.resize(800, 520);
  pairing.show();
  pairing.OnPageShow();
  ASSERT_TRUE(WaitUntilUi([&] { return panel->isVisible(); }));
  if (!panel->IsOnline()) {
    BEAMORA_FIXTURE_UNAVAILABLE("no active network interface for the discovery panel");
    return;
  }
  QSignalSpy finished(panel, &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  ASSERT_TRUE(WaitFinished(finished));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  SaveScreenshot(&pairing, "WithRoom");
  // A chosen room reaches the page's connect path, which keeps it for retry.
  ASSERT_TRUE(panel->PairByDiscoverIndex(0));
  EXPECT_EQ(pairing.GetConnectRecord().address, "127.0.0.1");
  EXPECT_EQ(pairing.GetConnectRecord().pairingKind, 1);
  EXPECT_EQ(pairing.GetConnectRecord().mac, "aa");
  EXPECT_TRUE(pairing.IsConnectTimerActive());
  // Hiding the list ends a running search first.
  ASSERT_TRUE(panel->StartDiscover());
  pairing.SetDiscoveryVisible(false);
  // Counted without waiting: hiding the list ends the search within the call, just as an abort
  // does, and the second signal is out before the panel is hidden.
  EXPECT_EQ(finished.count(), 2);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_FALSE(panel->IsDiscoveryTimerActive());
}

TEST_F(DiscoveryPanelTest, TheRingsGrowStartOneAfterTheOtherRestartAndFade) {
  FindDeviceWidget view(nullptr);  // no search: the steps are the test's own
  const auto step = [&](int n) {
    // Calls the slot through the meta-object system. A renamed slot would still compile; the rings
    // would then stand still and the radius checks fail.
    for (int i = 0; i < n; ++i) QMetaObject::invokeMethod(&view, "UpdateRadius");
  };
  const auto rings = [&] { return std::make_pair(view.LeadingRadius(), view.TrailingRadius()); };
  EXPECT_EQ(rings(), std::make_pair(30, 30));
  // Each step adds 2 to a moving ring: 30 + 75 × 2 = 180.
  step(75);
  EXPECT_EQ(rings(), std::make_pair(180, 30)) << "the trailing ring waits";
  step(1);
  EXPECT_EQ(rings(), std::make_pair(182, 30)) << "it starts after the step from 179 or more";
  step(1);
  EXPECT_EQ(rings(), std::make_pair(184, 32));
  // 58 steps add 116 to both rings: 184 becomes 300 and 32 becomes 148.
  step(58);
  EXPECT_EQ(rings(), std::make_pair(300, 148));
  step(1);
  EXPECT_EQ(rings(), std::make_pair(30, 150)) << "a ring from 299 or more restarts";
  step(75);
  EXPECT_EQ(rings(), std::make_pair(180, 300));
  // The rings are back at the 182 and 30 of the 76th step, now with both moving. From here the
  // pattern repeats every 136 steps: 135 to grow from 30 to 300 and one to restart.
  step(1);
  EXPECT_EQ(rings(), std::make_pair(182, 30)) << "152 apart for good";
  // Opacity rises in a straight line from 30 to 90 and falls from 90 to 300, with fractions cut
  // off. At 60 it is 255 × 30 / 60 = 127.5, so 127; at 89 it is 255 × 59 / 60 = 250.75, so 250; at
  // 195 it is 255 × 105 / 210, again 127.
  const std::vector<std::pair<int, int>> alphas = {{30, 0}, {60, 127}, {89, 250}, {90, 255}, {195, 127}, {300, 0}};
  for (const auto& [d, alpha] : alphas) EXPECT_EQ(FindDeviceWidget::RingAlpha(d), alpha) << d;
}

// Run by the next test inside a network namespace of its own, whose only
// link besides loopback is the veth pair veth0/veth1.
TEST_F(DiscoveryPanelTest, DISABLED_InItsOwnNetworkNamespace) {
  using beamora::testing::RunCommand;
  // IsRunning reports a carrier, which a veth end has only while its peer is up too. Being
  // configured up is not enough.
  const auto vethRunning = [] {
    const QNetworkInterface veth = QNetworkInterface::interfaceFromName(QStringLiteral("veth0"));
    return veth.isValid() && veth.flags().testFlag(QNetworkInterface::IsRunning);
  };
  ASSERT_TRUE(WaitUntilUi(vethRunning)) << "the pair has no carrier";
  // Longer than the 3 s allowed below for noticing the lost link, so the page without network can
  // be seen before the timer ends the search.
  PublicEnv::Instance()->SetProfile(QStringLiteral("cast.device_discovery.time"), 4);
  Sources s;
  s.mdns = {{"Room A", "10.0.0.1", "aa"}};
  Script(s);
  UiLogCapture log;
  // Called directly and not through the macro: inside this namespace the link is known to be up,
  // so an offline panel is a failure and not an unavailable fixture.
  auto panel = ShowPanel(true);
  ASSERT_NE(panel, nullptr) << "online on the pair";
  QSignalSpy finished(panel.get(), &DeviceDiscoveryWidget::SignalDiscoveryFinished);
  ASSERT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kFindDevicePage);

  // The link goes mid-search: page 3 at the next check.
  ASSERT_EQ(RunCommand({"ip", "link", "set", "veth0", "down"}).exitCode, 0);
  ASSERT_TRUE(WaitUntilUi([&] { return panel->GetCurrentPage() == DeviceDiscoveryWidget::kNoNetPage; }, 3s));
  EXPECT_FALSE(panel->IsOnline());
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"UpdataOnlineStateChanged m_bOnline:0"}), 1);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      panel.get(), {{"NoNetTitlelbl", "talk.Unable to connect to network, please check network settings"}}));
  SaveScreenshot(panel.get(), "NoNetwork");
  EXPECT_FALSE(panel->StartDiscover()) << "offline";
  // Its timer still ends the search, and page 3 gives way to the result.
  ASSERT_TRUE(WaitFinished(finished));
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kShowDevicePage);
  EXPECT_EQ(panel->GetListWidget()->count(), 1);

  // Back online: the page is chosen again, a new search.
  ASSERT_EQ(RunCommand({"ip", "link", "set", "veth0", "up"}).exitCode, 0);
  ASSERT_TRUE(WaitUntilUi([&] { return panel->GetCurrentPage() == DeviceDiscoveryWidget::kFindDevicePage; }, 5s));
  EXPECT_TRUE(panel->IsOnline());
  EXPECT_EQ(log.Count("DeviceDiscoveryWidget", {"UpdataOnlineStateChanged m_bOnline:1"}), 1);

  // Hidden, the panel checks nothing; a panel built offline opens on page 3.
  panel->hide();
  ASSERT_EQ(RunCommand({"ip", "link", "set", "veth0", "down"}).exitCode, 0);
  // Built but never shown, so its page can only come from the check made during construction.
  DeviceDiscoveryWidget offline(nullptr);
  EXPECT_EQ(offline.GetCurrentPage(), DeviceDiscoveryWidget::kNoNetPage);
  EXPECT_EQ(panel->GetCurrentPage(), DeviceDiscoveryWidget::kFindDevicePage);
}

TEST(DiscoveryNetns, TheOnlineCheckFollowsTheLinkMidSearch) {
  // The link resolves to this test binary, which the script then runs again.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The binary's path is the argument after the script, so the shell sees it as $0. A failing link
  // command in the chain leads to exit 97 before the exec. The exec replaces the shell, so
  // otherwise the exit code is the inner test's own.
  const std::string script =
      "ip link set lo up && ip link add veth0 type veth peer name veth1 && ip link set veth1 up && "
      "ip link set veth0 up || exit 97; exec \"$0\" --gtest_also_run_disabled_tests "
      "--gtest_filter=DiscoveryPanelTest.DISABLED_InItsOwnNetworkNamespace";
  // Mapping the user to root in a new user namespace is what lets ip create and switch links there
  // without real root rights.
  const auto result = beamora::testing::RunCommand(
      {"unshare", "--user", "--map-root-user", "--net", "sh", "-c", script, self}, {}, 90s);
  // GoogleTest prints this banner once it starts. Without it the namespace or the links could not
  // be set up, which counts as an unavailable fixture; with it, any failure is the inner test's.
  const bool started = result.output.find("[==========] Running") != std::string::npos;
  if (!started) {
    BEAMORA_FIXTURE_UNAVAILABLE("no network namespace with a veth pair (unshare, ip): " +
                                result.output.substr(0, 400));
    return;
  }
  const auto at = result.output.find("[  ");
  // Skips to the first result line to keep the message short. The npos case needs its own branch
  // because substr() throws when the position lies past the end.
  EXPECT_EQ(result.exitCode, 0) << result.output.substr(at == std::string::npos ? 0 : at);
  // The exit code is also 0 when the filter matches no test or the test is skipped, so the summary
  // must name one passed test.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos);
}

}  // namespace
