// The pairing page against the room simulator with the real cast-transfer,
// cast and cast-connect modules on 127.0.0.1: a code typed into the entry
// reaches the room, and the connected room makes the page report success
// once and ask the main window for page 2.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "projection/cast_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "marlui/theme_helper.h"
#include "marl/base/module/module_manager.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pairing_window.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

class PairingRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    beamora::testing::RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    room = std::make_unique<beamora::testing::RoomSimulator>(options);
    // The room answers the cast's base-information query.
    room->PlayShare(beamora::testing::ShareReport{});
    std::string detail;
    ASSERT_TRUE(room->Start(&detail)) << detail;
    // The trust anchors are read as the transfer module starts.
    ASSERT_TRUE(framework.SetProfile("global.ucp_client_trust_anchors", pki.CaCertificate()));
    ASSERT_TRUE(framework.Start());
    ASSERT_TRUE(framework.SetProfile("ucp.server.port", static_cast<int>(room->Port())));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    auto* env = PublicEnv::Instance();
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);  // no tray, no agreement check
    code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    ASSERT_FALSE(code.empty());
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    room->Stop();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  beamora::testing::UiFramework framework;
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
  std::string code;
};

TEST_F(PairingRoomTest, TypedCodeReachesTheRoomAndOpensPageTwoOnce) {
  UiLogCapture uiLog;
  createAppFrameWindow();
  initAppFrameWindow(true);
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
  int page = -1;
  EXPECT_EQ(window->GetCurrentPage(page), 0);
  CPairingWindow* pairing = window->GetPairingWindow();
  ASSERT_NE(pairing, nullptr);
  auto* edit = FindWidget<PairCodeLineEdit>(pairing, "PairCodeEdit");
  ASSERT_NE(edit, nullptr);
  SaveScreenshot(window, "Prompt");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"TipLable", "common.Connect the computer and terminal to the same network"},
               {"PairCodeEdit", "talk.Please enter the pairing code"},
               {"ConnectBtn", "talk.connection"}}));

  QSignalSpy success(pairing, &CPairingWindow::SignalConnectionSuccess);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return edit->hasFocus(); }));
  // Lower case with a blank: the entry normalises it.
  QString typed = QString::fromStdString(code).toLower();
  typed.insert(2, QLatin1Char(' '));
  QTest::keyClicks(edit, typed);
  EXPECT_EQ(edit->text().toStdString(), code);
  SaveScreenshot(window, "Typed");
  const auto sentAt = std::chrono::steady_clock::now();
  QTest::keyClick(edit, Qt::Key_Return);

  auto report = room->WaitForMessage(beamora::testing::kAuthReportPath, 10s);
  ASSERT_TRUE(report);
  const auto body = nlohmann::json::parse(report->message.body);
  EXPECT_EQ(body["authType"], "sharekey");
  EXPECT_EQ(body["authValue"], code);

  ASSERT_TRUE(WaitUntilUi([&] { return success.count() > 0; }, 15s)) << "no connection success";
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 500ms) << "not before the loading time";
  ASSERT_TRUE(WaitUntilUi([&] { return uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow :2"}) == 1; }));
  SaveScreenshot(window, "Connected");
  // Nothing further arrives: one success.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        QCoreApplication::processEvents();
        return success.count() > 1;
      },
      700ms));
  EXPECT_EQ(success.count(), 1);
  EXPECT_EQ(uiLog.Count("CPairingWindow", {"ip 127.0.0.1 strPairCode ***"}), 1);
  for (const auto& line : uiLog.Lines()) EXPECT_EQ(line.text.find(code), std::string::npos) << line.text;
}

}  // namespace
