// The main window on a private X server: its widget tree, the modules it
// starts and stops, the page rule without pages, the quit decisions, the
// tray menu, the progress pop and its window events.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marlui/pop_menu.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// The index of the first line holding `text`, or -1.
int LineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return -1;
}

// Each text found after the one before it.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  int at = -1;
  for (const auto& text : texts) {
    const int next = LineOf(lines, text, at + 1);
    if (next < 0) return ::testing::AssertionFailure() << "\"" << text << "\" missing after line " << at;
    at = next;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Texts(const beamora::testing::UiLogCapture& log) {
  std::vector<std::string> texts;
  for (const auto& line : log.Lines()) texts.push_back(line.text);
  return texts;
}

void SetProfile(const char* key, bool value) { PublicEnv::Instance()->SetProfile(QString::fromUtf8(key), value); }

// Each call of a fake reaches the framework log as "fake <module> <operation>",
// in order with the real modules' own lines.
template <typename Fake>
std::shared_ptr<Fake> LoggingFake(const char* module) {
  auto fake = std::make_shared<Fake>();
  fake->SetScript([module](const auto& call) -> std::any {
    marl::base::log::LogManager::GetCommonLogger("test.fake")->Info("fake {} {}", module, call.name);
    return {};
  });
  return fake;
}

class AppFrameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ASSERT_TRUE(framework.Start());
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    SetProfile("cast.device_pairing.enable", false);
    // The agreements count as accepted: the pairing home page asks nothing.
    for (const char* key : {"privacy_policy_zh", "privacy_policy_en", "user_protocol_zh", "user_protocol_en"}) {
      const QString stored = PublicEnv::Instance()->GetProfile(QStringLiteral("account.") + key, QString());
      PublicEnv::Instance()->SetProfile(QStringLiteral("account.agreed_") + key, stored);
    }
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    AppFrameWindow::SetTrayHostProbe({});
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  std::shared_ptr<beamora::testing::FakeByod> byod = LoggingFake<beamora::testing::FakeByod>("byod");
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = LoggingFake<beamora::testing::FakeDpxDevice>("dpx");
};

TEST_F(AppFrameWindowTest, InitBuildsTheTreeStartsTheModulesAndUninitStopsThemInOrder) {
  beamora::testing::LogCapture log;
  beamora::testing::UiLogCapture uiLog;
  createAppFrameWindow();
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window, nullptr);
  createAppFrameWindow();  // a second call makes no second window
  EXPECT_EQ(AppFrameWindow::Instance(), window);
  initAppFrameWindow(true);

  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible() && window->isActiveWindow(); }));
  auto* app = FindWidget<QWidget>(window, "AppWidget");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(FindWidget<QWidget>(app, "MainWidget"), nullptr);
  EXPECT_NE(window->GetWindowNumber(), 0);
  EXPECT_EQ(window->GetWindowNumber(), static_cast<long long>(window->winId()));
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"InitAppFrameWindow isShowWindow:1"}), 1)
      << ::testing::PrintToString(Texts(uiLog));
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"App Init mac main window over"}), 1);
  SaveScreenshot(window, "AppFrameWindowHome");

  // The modules are started in their order: the BYOD and pod fakes, the
  // real cast-connect and Bluetooth modules.
  ASSERT_TRUE(log.WaitFor("fake byod StartDriver")) << log.All();
  EXPECT_TRUE(InOrder(log.Lines(), {"fake byod Start", "[marl.cast_connect.SessionManager] Init",
                                    "[castconnect.bluetooth] Init begin", "fake dpx Start"}))
      << log.All();

  // No page exists: every page request changes nothing and logs nothing.
  for (int page : {3, 0, 1, 2}) {
    window->ChangeMainWidgetShow(page);
    int current = -1;
    EXPECT_EQ(window->GetCurrentPage(current), 3);
    EXPECT_EQ(current, 3);
  }
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow"}), 0);

  log.Clear();
  uninitAppFrameWindow();
  EXPECT_EQ(AppFrameWindow::Instance(), nullptr) << "closing: no longer handed out";
  EXPECT_TRUE(InOrder(log.Lines(), {"[marl.virtual_display] StopTask", "fake byod Stop",
                                    "[marl.cast_connect.SessionManager] UnInit", "fake dpx Stop"}))
      << log.All();
  EXPECT_TRUE(log.WaitFor("fake byod StopDriver"));
  EXPECT_TRUE(InOrder(Texts(uiLog), {"App Frame Window, Uninit, Begin",
                                      "App Frame Window, Uninit, Virtual Display Stop Task, Begin",
                                      "App Frame Window, Uninit, Close Tray Menu, Begin",
                                      "App Frame Window, Uninit, End"}));
  uninitAppFrameWindow();  // harmless: the window is closing
  destroyAppFrameWindow();
}

}  // namespace
