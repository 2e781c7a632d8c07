// The main window on a private X server: its widget tree, the modules it
// starts and stops, the page rule, the quit decisions, the
// tray menu, the progress pop and its window events.

// The framework headers name members "signals": before any Qt header.
#include "marl/cast/cast_sync_api.h"
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "beamora/testing/module_fakes/fake_ultrasound.h"
namespace {
// Before Qt's "signals" keyword exists.
marl::upgrade::UpgradeSignals& UpgradeEvents(beamora::testing::FakeUpgrade& fake) { return fake.signals; }
}  // namespace
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QAbstractButton>
#include <QPointer>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <thread>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QComboBox>
#include <chrono>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "marlui/theme_helper.h"
#include "projection/driver_audio_mgr.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "projection/projection_message_dialog.h"
#include <atomic>
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "core/qdv_application.h"
#include "dialog_test_support.h"
#include "main_window/about_dialog.h"
#include "main_window/app_frame_window.h"
#include "main_window/debug_mode_dialog.h"
#include "main_window/home_title_bar.h"
#include "main_window/setting_dialog.h"
#include "marl/dpx_device/process_starter.h"
#include "services/live_service.h"
#include "services/progress_dialog_ex.h"
#include "services/update_dialog.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/tray/tray_icon.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marlui/pop_menu.h"
#include "projection/projection_dialog_mgr.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// The index of the first line holding `text`, or -1.
int LineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  // A start at or past the end skips the loop and gives -1, so a search after the last line simply
  // finds nothing. Matching is by substring, which lets callers give just the telling part of a
  // line.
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

// Keeps just the text of each captured line, so that InOrder, which takes plain strings, can check
// the UI log in the same way as the framework log.
std::vector<std::string> Texts(const beamora::testing::UiLogCapture& log) {
  std::vector<std::string> texts;
  for (const auto& line : log.Lines()) texts.push_back(line.text);
  return texts;
}

// Shortens the calls for boolean keys. Keys that hold text are written through PublicEnv directly
// where a test needs them.
void SetProfile(const char* key, bool value) { PublicEnv::Instance()->SetProfile(QString::fromUtf8(key), value); }

// Each call of a fake reaches the framework log as "fake <module> <operation>",
// in order with the real modules' own lines.
template <typename Fake>
std::shared_ptr<Fake> LoggingFake(const char* module) {
  auto fake = std::make_shared<Fake>();
  // The generic lambda fits whatever call type the fake passes in. It keeps `module` as a bare
  // pointer, so the name must outlive the fake; the fixture passes string literals, which do.
  fake->SetScript([module](const auto& call) -> std::any {
    marl::base::log::LogManager::GetCommonLogger("test.fake")->Info("fake {} {}", module, call.name);
    return {};
  });
  return fake;
}

// Pixels of `image` clearly darker than a light background.
int DarkPixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // qGray runs from 0 for black to 255 for white. An opaque black pixel counts and one of grey
      // 200 does not. The alpha limit leaves out mostly transparent pixels, whose stored colour is
      // hardly seen.
      if (c.alpha() > 128 && qGray(c.rgb()) < 160) ++dark;
    }
  }
  return dark;
}

// Gives each test a temporary profile, the UI framework and four module fakes. The member order
// matters: members are built from top to bottom and destroyed in reverse, so the profile exists
// before the framework is made and is still there when the framework goes.
class AppFrameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path does not exist, so a window built in a test does not reach the session bus of the
    // desktop it runs on. It is set before anything else is started, and TearDown removes it
    // again.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    // The windows and dialogs style themselves from the staged theme, as in
    // the program.
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // Filed before the start, so the framework keeps them in place of the libraries' own.
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    modules->Add(typeid(marl::ultrasound::Ultrasound), ultrasound);
    modules->Add(typeid(marl::upgrade::Upgrade), upgrade);
    // Asking for an upgrade fails by default, so the tests that are not about updates get no
    // version offered. The update test replaces this with Answer and sets the same failure again
    // at its end.
    upgrade->Throw(902101, "no newer version");
    // A failure here is fatal: SetUp returns and the test body is skipped, while TearDown still
    // runs.
    ASSERT_TRUE(framework.Start());
    // The pairing page is the home page unless a test turns this key on, which makes the pod
    // device page the home page.
    SetProfile("cast.device_pairing.enable", false);
    // The agreements count as accepted: the pairing home page asks nothing.
    for (const char* key : {"privacy_policy_zh", "privacy_policy_en", "user_protocol_zh", "user_protocol_en"}) {
      // The agreed copy is made equal to the stored document, so a comparison of the two finds no
      // change. A test that wants the agreement notice writes "old" into one of the agreed keys
      // afterwards.
      const QString stored = PublicEnv::Instance()->GetProfile(QStringLiteral("account.") + key, QString());
      PublicEnv::Instance()->SetProfile(QStringLiteral("account.agreed_") + key, stored);
    }
  }
  void TearDown() override {
    // The dialog manager and the tray probe belong to the whole process, not to one window.
    // Without this clean-up an open dialog or a probe set by one test would still count in the
    // next one. The empty probe drops the test's lambda.
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    AppFrameWindow::SetTrayHostProbe({});
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  std::shared_ptr<beamora::testing::FakeByod> byod = LoggingFake<beamora::testing::FakeByod>("byod");
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = LoggingFake<beamora::testing::FakeDpxDevice>("dpx");
  std::shared_ptr<beamora::testing::FakeUltrasound> ultrasound =
      LoggingFake<beamora::testing::FakeUltrasound>("ultrasound");
  // Made without LoggingFake, so its calls get no "fake" lines and can't be part of an order
  // check.
  std::shared_ptr<beamora::testing::FakeUpgrade> upgrade = std::make_shared<beamora::testing::FakeUpgrade>();
};

// Follows one window through create, init, page changes, uninit and destroy. Uninit and destroy
// are two steps: Instance() is already null after the first, although destroyAppFrameWindow is
// still called after it.
TEST_F(AppFrameWindowTest, InitBuildsTheTreeStartsTheModulesAndUninitStopsThemInOrder) {
  // The modules and their fakes write to the framework log, and the window writes to the UI log.
  // Order can be checked within one capture but not between the two.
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

  // The modules are started in their order: the BYOD, ultrasound and pod
  // fakes, the real cast-connect and Bluetooth modules.
  ASSERT_TRUE(log.WaitFor("fake byod StartDriver")) << log.All();
  // StartDriver was waited for above but is left out of this list, so its place among the other
  // starts stays open.
  EXPECT_TRUE(InOrder(log.Lines(), {"fake byod Start", "[marl.cast_connect.SessionManager] Init",
                                    "fake ultrasound InitDetector", "[castconnect.bluetooth] Init begin",
                                    "fake dpx Start"}))
      << log.All();
  // The BYOD adapter is registered with the module: its events reach it.
  byod->GetSignals().onByodAvailable(true);
  EXPECT_TRUE(WaitUntilUi([&] { return uiLog.Count("ProjectionShareLogic", {"ByodAvailable available: 1"}) == 1; }));

  // The pairing home page is shown; page 3 changes nothing, the projection
  // page, the pod device page and back do. Every request is logged.
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow :0"}), 1);
  struct PageRow {
    int page;
    int current;
  };
  for (const PageRow& row : {PageRow{3, 0}, PageRow{2, 2}, PageRow{1, 1}, PageRow{0, 0}}) {
    window->ChangeMainWidgetShow(row.page);
    // GetCurrentPage gives the page twice, as its result and through its argument. The -1 set
    // beforehand shows that the argument was really written, since no row expects that value.
    int current = -1;
    EXPECT_EQ(window->GetCurrentPage(current), row.current) << row.page;
    EXPECT_EQ(current, row.current);
  }
  // One request came from initAppFrameWindow and four from the rows, which makes 5. The count
  // therefore includes page 3, which was logged although it changed nothing.
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"ChangeMainWidgetShow"}), 5);

  // From here the capture holds just what the shutdown writes, so no line from the start can be
  // matched by the stop checks.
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

// The quit decisions: each entry under the profile keys, the cast and the
// tray host ends in one outcome.
enum class Entry { kTitleBarClose, kCloseEvent, kTrayExit, kOtherThread, kPodMode0, kPodMode1, kPodMode2 };
// kHidden and kMinimised differ in the window's minimised flag. kQuit and kQuitWithoutSignal run
// the same quit action and differ in whether SignalTryQuitApp is emitted.
enum class Outcome { kHidden, kMinimised, kExitDialog, kQuit, kQuitWithoutSignal, kShown };

// One case of the quit table. The first three flags are written to the profile, `sharing` goes
// into the cast record, and `trayHost` is what the probe answers. `entry` is the way the close is
// asked for and `outcome` is what must be seen.
struct QuitRow {
  const char* name;
  bool sdk;
  bool minimiseOnClose;
  bool dismissAlert;
  bool sharing;
  bool trayHost;
  Entry entry;
  Outcome outcome;
};

TEST_F(AppFrameWindowTest, QuitDecisions) {
  // Several rows differ in a single input, which shows what that input decides. The close button
  // and the close event while sharing have equal settings, yet the first hides and the second
  // quits. "dismissed, minimise" and "no tray host" differ in the tray host alone: without one the
  // window is minimised instead of hidden. Keep such pairs alike when editing a row.
  const QuitRow rows[] = {
      {"close button asks first", false, true, false, false, true, Entry::kTitleBarClose, Outcome::kExitDialog},
      {"close event asks first", false, true, false, false, true, Entry::kCloseEvent, Outcome::kExitDialog},
      {"close button while sharing hides", false, false, true, true, true, Entry::kTitleBarClose, Outcome::kHidden},
      {"close button in SDK mode hides", true, false, true, false, true, Entry::kTitleBarClose, Outcome::kHidden},
      {"SDK close event never asks", true, true, false, false, true, Entry::kCloseEvent, Outcome::kHidden},
      {"dismissed, minimise: hidden", false, true, true, false, true, Entry::kCloseEvent, Outcome::kHidden},
      {"no tray host: minimised", false, true, true, false, false, Entry::kCloseEvent, Outcome::kMinimised},
      {"dismissed, no minimise: quits", false, false, true, false, true, Entry::kTitleBarClose, Outcome::kQuit},
      {"close event while sharing quits", false, false, true, true, true, Entry::kCloseEvent, Outcome::kQuit},
      {"tray exit quits", false, true, false, false, true, Entry::kTrayExit, Outcome::kQuit},
      {"another thread quits", false, true, false, false, true, Entry::kOtherThread, Outcome::kQuit},
      {"pod mode 0 shows", false, true, false, true, true, Entry::kPodMode0, Outcome::kShown},
      {"pod mode 1 stays", false, true, false, false, true, Entry::kPodMode1, Outcome::kHidden},
      {"pod mode 2 quits unsignalled", false, true, false, false, true, Entry::kPodMode2, Outcome::kQuitWithoutSignal},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetProfile("general.enable_sdk", row.sdk);
    SetProfile("general.ui_minimize_on_close", row.minimiseOnClose);
    SetProfile("general.ui_minimize_on_close_dismiss_alert", row.dismissAlert);
    // The probe stays installed until the next row replaces it or TearDown clears it. It therefore
    // holds its own copy of the flag and no reference to the row.
    const bool trayHost = row.trayHost;
    AppFrameWindow::SetTrayHostProbe([trayHost] { return trayHost; });
    beamora::testing::UiLogCapture uiLog;
    // Qt's own messages reach the log as in the application.
    struct QtMessagesToTheLog {
      // The handler in place before is kept and put back by the destructor, also when an ASSERT
      // leaves the test early. The guard is declared after uiLog and so goes first, while the
      // capture still exists.
      QtMessageHandler previous = qInstallMessageHandler(&AppMessageHandler);
      ~QtMessagesToTheLog() { qInstallMessageHandler(previous); }
    } qtMessages;
    // This window gets its tray but not InitAppFrameWindow. It lives on the heap and is deleted at
    // the end of the row, after the outcome is checked, because a quit leaves the object itself in
    // place.
    auto* window = new AppFrameWindow;
    window->InitTray();
    // The record is read, changed and written back, so that `sharing` is the one field that varies
    // between rows.
    ProjectionInfo cast = window->GetCastInfo();
    cast.sharing = row.sharing;
    window->SetCastInfo(cast);
    // Both room-audio requests are up; only a quit clears them.
    auto* audio = DriverAudioMgr::Instance();
    audio->SetShareAudioRequest(true);
    audio->SetByodRequest(true);
    // These two rows start hidden. For mode 0 a visible window then proves that the mode brought
    // it up, and for mode 1 a hidden one proves that it was left alone. Mode 2 starts visible,
    // since its quit has to take the window away.
    if (row.entry == Entry::kPodMode0 || row.entry == Entry::kPodMode1) {
      window->hide();
    } else {
      window->show();
      ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
    }
    // A spy counts from the moment it is connected, so both must exist before the entry below is
    // triggered.
    QSignalSpy tried(window, &AppFrameWindow::SignalTryQuitApp);
    QSignalSpy modes(window, &AppFrameWindow::SignalDetectWorkModeChanged);
    switch (row.entry) {
      case Entry::kTitleBarClose:
        window->CloseTryToExit();
        break;
      case Entry::kCloseEvent: {
        // A new event counts as accepted, so the window has to refuse it itself when it hides,
        // minimises or asks. sendEvent handles the event before it returns, which is why the flag
        // can be read right away.
        QCloseEvent event;
        QApplication::sendEvent(window, &event);
        EXPECT_EQ(event.isAccepted(), row.outcome == Outcome::kQuit);
        break;
      }
      case Entry::kTrayExit:
        emit zxSysTrayIcon::getInstance()->signalCloseApplication();
        break;
      case Entry::kOtherThread:
        // The request comes from a real second thread. The join makes sure the call has returned
        // and that no thread outlives the row. The quit may still follow later, and the wait below
        // allows for that.
        std::thread([window] { window->SetNeedQuitByOtherThread(); }).join();
        break;
      case Entry::kPodMode0:
        window->SlotDetectWorkModeChanged(marl::dpx_device::DetectModeNormal);
        break;
      case Entry::kPodMode1:
        window->SlotDetectWorkModeChanged(marl::dpx_device::DetectModeDaemon);
        break;
      case Entry::kPodMode2:
        window->SlotDetectWorkModeChanged(marl::dpx_device::DetectModeNeedQuitApp);
        break;
    }
    // uiLog is new for each row, so the count starts at 0 and a quit of an earlier row can't be
    // taken for this one.
    const auto quits = [&] { return uiLog.Count("AppFrameWindow", {"AppFrameWindow[RealQuitAppAction]"}); };
    switch (row.outcome) {
      case Outcome::kQuit:
      case Outcome::kQuitWithoutSignal:
        ASSERT_TRUE(WaitUntilUi([&] { return quits() == 1; }));
        // An ordinary end, not a failure.
        EXPECT_EQ(uiLog.Count("App exit begin."), 1);
        for (const auto& line : uiLog.Lines()) {
          if (line.text.find("App exit begin.") != std::string::npos) {
            EXPECT_EQ(line.level, marlui::log::kInfo);
          }
        }
        // Pod mode 2 ends the program through the same quit action but without SignalTryQuitApp,
        // so its count must stay at 0. The other quits emit it exactly once.
        EXPECT_EQ(tried.count(), row.outcome == Outcome::kQuit ? 1 : 0);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(AppFrameWindow::Instance(), nullptr) << "the quit ran Uninit";
        EXPECT_EQ(audio->Requests(), 0);
        break;
      case Outcome::kExitDialog: {
        ASSERT_TRUE(WaitUntilUi([] { return ProjectionDialogMgr::Instance()->IsDialogShown(DialogExitConfirm); }));
        // The exit dialog is not handed out by the window, so it is looked up among the top-level
        // widgets by class name. The visibility test leaves out dialogs that are closed but not
        // yet deleted.
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (!top->inherits("ProjectionMessageDialog") || !top->isVisible()) continue;
          // The title bar's close button draws its icon.
          auto* close = FindWidget<QWidget>(top, "CloseBtn");
          ASSERT_NE(close, nullptr);
          EXPECT_TRUE(WaitUntilUi([&] { return close->isVisible() && DarkPixels(close->grab().toImage()) > 10; }));
          SaveScreenshot(top, "ExitConfirm");
        }
        // A second close while it is open is ignored: still one dialog.
        window->CloseTryToExit();
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->inherits("ProjectionMessageDialog") && top->isVisible()) ++shown;
        }
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(quits(), 0);
        // Closed here so that the next row doesn't find a dialog that is still open.
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->inherits("ProjectionMessageDialog")) top->close();
        }
        break;
      }
      case Outcome::kHidden:
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
        EXPECT_EQ(quits(), 0);
        EXPECT_EQ(tried.count(), 0);
        break;
      case Outcome::kMinimised:
        // Qt still counts a minimised window as visible, so the state flag is checked and
        // isVisible() would not tell.
        EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
        EXPECT_EQ(quits(), 0);
        break;
      case Outcome::kShown:
        EXPECT_TRUE(window->isVisible()) << "shown even while a cast runs";
        EXPECT_EQ(quits(), 0);
        break;
    }
    // Modes 0 and 1 are passed on once through SignalDetectWorkModeChanged. Mode 2 quits without
    // passing it on. Rows with another entry are not checked for this signal.
    if (row.entry == Entry::kPodMode0 || row.entry == Entry::kPodMode1) {
      ASSERT_EQ(modes.count(), 1);
    } else if (row.entry == Entry::kPodMode2) {
      EXPECT_EQ(modes.count(), 0);
    }
    const bool quit = row.outcome == Outcome::kQuit || row.outcome == Outcome::kQuitWithoutSignal;
    // Hiding, minimising, asking and showing must leave both bits set, because the program goes on
    // running and its audio requests still stand.
    if (!quit) {
      EXPECT_EQ(audio->Requests(), DriverAudioMgr::kShareAudioBit | DriverAudioMgr::kByodBit);
    }
    // The audio manager is shared by the whole process. The bits are cleared so that nothing set
    // in this row remains once it ends.
    audio->ResetRequests();
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    delete window;
  }
}

TEST_F(AppFrameWindowTest, PodModeQuitStartsTheDaemonAndThePairingModeNone) {
  for (const bool pod : {true, false}) {
    SCOPED_TRACE(pod ? "pod home page" : "pairing home page");
    SetProfile("cast.device_pairing.enable", pod);
    SetProfile("general.enable_sdk", true);  // no tray, no agreement check
    std::vector<std::vector<std::wstring>> started;
    marl::dpx_device::SetStartProcessRecorder(
        [&](const marl::base::filesystem::Path&, const std::vector<std::wstring>& params) { started.push_back(params); });
    auto* window = new AppFrameWindow;
    // The window is started without being shown. IsDpxMode() follows the pairing key set above,
    // and the quit below depends on it.
    window->InitAppFrameWindow(false);
    EXPECT_EQ(window->IsDpxMode(), pod);
    window->RequestQuit();
    // The recorder holds a reference to `started`, so it is removed as soon as the quit is over
    // and before that vector goes out of scope.
    marl::dpx_device::SetStartProcessRecorder({});
    // Leaving from the pod home page starts one process with the two parameters "daemon" and
    // "delay=2". Leaving from the pairing home page starts none.
    if (pod) {
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0], (std::vector<std::wstring>{L"daemon", L"delay=2"}));
    } else {
      EXPECT_TRUE(started.empty());
    }
    delete window;
  }
}

TEST_F(AppFrameWindowTest, AgreementNoticeOpensOnlyForAChangedDocument) {
  // The unchanged case has to run first, because the other one overwrites a stored agreement that
  // is not put back. One differing document out of the four is enough to open the notice.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a document changed" : "all four accepted");
    if (changed) {
      PublicEnv::Instance()->SetProfile(QStringLiteral("account.agreed_user_protocol_en"), QStringLiteral("old"));
    }
    auto* window = new AppFrameWindow;
    window->InitAppFrameWindow(true);
    const auto notice = [] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("UserAgreementDialog") && top->isVisible()) return true;
      }
      return false;
    };
    if (changed) {
      // No events have been handled since InitAppFrameWindow returned, so a delayed notice can't
      // be open yet. The wait that follows lets its timer run.
      EXPECT_FALSE(notice()) << "shown only after 100 ms";
      ASSERT_TRUE(WaitUntilUi(notice));
    } else {
      // 300 ms is three times the delay of the notice, so one that was on its way would have
      // opened by then.
      EXPECT_FALSE(WaitUntilUi(notice, std::chrono::milliseconds(300)));
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // A notice left behind would be found by a later search of the top-level widgets and taken
      // for a new one.
      if (top->inherits("UserAgreementDialog")) delete top;
    }
    // A window that went through InitAppFrameWindow and has not quit is stopped with Uninit before
    // it is deleted. A quit does this itself, so the tests that end in one have no such call.
    window->Uninit();
    delete window;
  }
}

// A live service that never registers: only its consent flag is used.
class ConsentOnlyLiveService : public LiveService {};

// The upgrade notice reaches the update dialog through the main window only
// with the user's consent: an agreement accepted before start gives it at
// once (and the version known before start is shown), a fresh one when the
// user agrees.
TEST_F(AppFrameWindowTest, UpgradeNoticeShowsTheUpdateDialogOnlyWithConsent) {
  beamora::testing::UiLogCapture uiLog;
  marl::upgrade::PackageInfo known;
  known.clientVersion = "99.0.0";
  known.prompt = true;
  // CurrentUpdateWidget() may give null when no update dialog exists, so the pointer is tested
  // before its visibility.
  const auto updateShown = [] {
    QWidget* shown = CurrentUpdateWidget();
    return shown && shown->isVisible();
  };
  for (const bool acceptedBefore : {true, false}) {
    SCOPED_TRACE(acceptedBefore ? "accepted before start" : "agreed in the notice");
    if (!acceptedBefore) {
      PublicEnv::Instance()->SetProfile(QStringLiteral("account.agreed_user_protocol_en"), QStringLiteral("old"));
    }
    // The consent is read from this object, so it must exist before the window is initialised. It
    // leaves scope at the end of the pass, after the window is deleted.
    ConsentOnlyLiveService live;
    upgrade->Answer(known);
    auto* window = new AppFrameWindow;
    ASSERT_NE(UpgradeService::GetInstance(), nullptr) << "the window makes the upgrade service";
    // One UI capture covers both passes, so earlier init lines are still in it. The count is taken
    // just before InitAppFrameWindow and compared with itself plus one.
    const int inits = uiLog.Count("UpgradeService", {"UpgradeService init."});
    window->InitAppFrameWindow(true);
    EXPECT_EQ(live.IsUserAgreementAccepted(), acceptedBefore);
    if (acceptedBefore) {
      EXPECT_EQ(uiLog.Count("UpgradeService", {"UpgradeService init."}), inits + 1);
      ASSERT_TRUE(WaitUntilUi(updateShown)) << "the version known before start is offered";
      EXPECT_EQ(CurrentUpdateWidget()->objectName(), QStringLiteral("UpdateContentDialog"));
    } else {
      EXPECT_FALSE(WaitUntilUi(updateShown, std::chrono::milliseconds(300))) << "no consent, no dialog";
      // A notice while the agreement is open shows nothing either.
      UpgradeEvents(*upgrade).onNewVersion(known);
      // The log line proves that the notice reached the service. Without this wait the check for
      // no dialog could pass just because the notice had not arrived yet. processEvents then gives
      // any posted work its turn.
      ASSERT_TRUE(WaitUntilUi([&] { return uiLog.Count("UpgradeService", {"OnNewVersion:clientVersion[99.0.0]"}) > 0; }));
      QCoreApplication::processEvents();
      EXPECT_FALSE(updateShown());
      QPointer<QWidget> agreement;
      ASSERT_TRUE(WaitUntilUi([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->inherits("UserAgreementDialog") && top->isVisible()) agreement = top;
        }
        return !agreement.isNull();
      }));
      auto* agree = FindWidget<QAbstractButton>(agreement, "ConfirmBtn");
      ASSERT_NE(agree, nullptr);
      // The click is handled before mouseClick returns, so the consent must be set on the very
      // next line. The update dialog may take longer and is waited for.
      QTest::mouseClick(agree, Qt::LeftButton);
      EXPECT_TRUE(live.IsUserAgreementAccepted());
      ASSERT_TRUE(WaitUntilUi(updateShown)) << "agreeing starts the upgrade service, which offers the version";
    }
    // Closing the dialog must also delete it. Waiting for the guarded pointer to turn null keeps
    // the next pass from finding this dialog and taking it for its own.
    QPointer<QWidget> shown = CurrentUpdateWidget();
    shown->close();
    ASSERT_TRUE(WaitUntilUi([&] { return shown.isNull(); }));
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("UserAgreementDialog")) delete top;
    }
    window->Uninit();
    delete window;
  }
  upgrade->Throw(902101, "no newer version");
}

TEST_F(AppFrameWindowTest, CrashNoticeWhileDumpsExist) {
  SetProfile("general.crash_dump_alert.enable", true);
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/trace/dump/reports");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The folder is emptied and made again, so the first case runs with a reports folder that exists
  // but holds nothing.
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  // The dump case comes twice, each time with a new window, to show that the notice returns while
  // the file is still there. The case without a file has to come first, since nothing removes the
  // file between passes.
  for (const bool dumps : {false, true, true}) {
    SCOPED_TRACE(dumps ? "a dump file" : "no dump file");
    if (dumps) {
      // An empty file is enough. Opening it for writing creates it, and it is closed at the end of
      // this block, before the window looks for dumps.
      QFile file(folder + QStringLiteral("/crash.dmp"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    AppFrameWindow window;
    window.show();
    window.CheckCrashDumpAlert();
    EXPECT_EQ(ProjectionDialogMgr::Instance()->IsDialogShown(DialogAbnormalExit), dumps);
    if (dumps) {
      window.CheckCrashDumpAlert();  // one at a time
      int shown = 0;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("ProjectionMessageDialog") && top->isVisible()) {
          ++shown;
          SaveScreenshot(top, "CrashNotice");
        }
      }
      EXPECT_EQ(shown, 1);
      EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/crash.dmp"))) << "the dumps stay: the notice returns";
    }
    // The notice is closed while its window still exists, and the manager is cleared after it, so
    // the next pass starts with no dialog on record.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("ProjectionMessageDialog")) top->close();
    }
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
  }
  QDir(folder).removeRecursively();
}

// Each offered language picked in the settings' language box as a user picks
// it: every translated text of the main window's pages and of the settings,
// About and developer dialogs reads in that language's table, whole and
// drawn, and so do the window titles. A screenshot of each page per language.
TEST_F(AppFrameWindowTest, EachOfferedLanguageReadsOnEveryPage) {
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  SetProfile("general.enable_dev_mode", true);
  beamora::testing::ShippedLanguages languages;
  ASSERT_TRUE(languages.Ready());
  auto* tr = zxTranslateMgr::GetInstance();
  // The dialogs go before the tables, however the test ends.
  struct CloseDialogs {
    // Locals are destroyed in reverse order, so this guard has to stay declared below `languages`.
    // Deleting a null Instance() does nothing, which covers a test that ends before a dialog was
    // opened.
    ~CloseDialogs() {
      CloseDebugModeDialog();
      delete AboutDialog::Instance();
      delete SettingDialog::Instance();
    }
  } closeDialogs;
  ASSERT_TRUE(tr->SetCurLangCfg("en"));
  createAppFrameWindow();
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window, nullptr);
  initAppFrameWindow(true);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));

  const QJsonObject english = beamora::testing::ShippedLanguages::Table("en");
  // The keys stand in the order of the entries in the language box, so index 2 is French both here
  // and as the `item` of a row below. "Canadien" is how the key is spelt; the English text for it
  // is checked at the end.
  const char* const itemKeys[] = {"setting.Chinese Simplified", "setting.English", "setting.French",
                                  "setting.French Canadien"};
  struct Language {
    int item;  // in the language box
    const char* code;
  };
  // The run goes from English to fr, zh_CN, fr_CA and back to en. No step picks the language that
  // is already set, so the wait for the new code can't be met by the old value. Keep that in mind
  // when reordering.
  for (const Language& language : {Language{2, "fr"}, Language{0, "zh_CN"}, Language{3, "fr_CA"}, Language{1, "en"}}) {
    SCOPED_TRACE(language.code);
    const QJsonObject table = beamora::testing::ShippedLanguages::Table(language.code);
    // An empty or badly cut table would leave the page checks with little to compare against.
    ASSERT_GT(table.size(), 200);
    ShowSettingDialog();
    QPointer<SettingDialog> settings = SettingDialog::Instance();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(beamora::testing::StyleDialog(settings, "ModuleCheckTitle"));
    auto* box = FindWidget<QComboBox>(settings, "LangComboBox");
    ASSERT_NE(box, nullptr);
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(WaitUntilUi([&] { return list->isVisible(); }));
    // A view gets its mouse events through its viewport, and visualRect() is in viewport
    // coordinates. The row has a usable place on screen once the popup is open, hence the wait
    // before the click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(language.item, 0)).center());
    ASSERT_TRUE(WaitUntilUi([&] { return tr->GetCurLangCfg() == language.code && !list->isVisible(); }));
    // The box must translate its own entries in place: the four language names are read from the
    // box that was just used, without opening the settings again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box->itemText(i), table.value(itemKeys[i]).toString()) << i;

    // The pages: the dialogs each open in turn over the main window's two.
    ShowAboutDialog();
    QPointer<AboutDialog> about = AboutDialog::Instance();
    ASSERT_TRUE(about);
    ASSERT_TRUE(beamora::testing::StyleDialog(about, "Box/Version"));
    ShowDebugModeDialog();
    QPointer<DebugModeDialog> developer = DebugModeDialog::Instance();
    ASSERT_TRUE(developer);
    ASSERT_TRUE(beamora::testing::StyleDialog(developer, "FPSWidget/ConTextTitle"));
    // Describes one page to check. For a dialog mainPage is -1 and titleKey names its window
    // title. For a page of the main window titleKey is null. `tab` may be left out of a row, and
    // then no tab is clicked.
    struct Page {
      const char* name;
      QWidget* widget;
      int mainPage;  // -1: a dialog
      const char* titleKey;
      int tab = -1;  // the projection page's tab clicked: 0 sharing, 1 BYOD
    };
    // Byod and Projection are both page 2 of the main window and differ in the tab that is
    // clicked. All the rows run while the three dialogs are open, so each widget is raised before
    // it is read.
    for (const Page& page : {Page{"Settings", settings, -1, "common.Settings"}, Page{"About", about, -1, "common.About"},
                             Page{"DeveloperMode", developer, -1, "common.Developer Mode"},
                             Page{"Home", window, 0, nullptr}, Page{"Pod", window, 1, nullptr},
                             Page{"Byod", window, 2, nullptr, 1}, Page{"Projection", window, 2, nullptr, 0}}) {
      SCOPED_TRACE(page.name);
      if (page.mainPage >= 0) window->ChangeMainWidgetShow(page.mainPage);
      if (page.tab >= 0) {
        // The two tab buttons share one object name, so the last argument picks between them.
        auto* tab = FindWidget<QAbstractButton>(window, "ContentWidget/ContentBtn", page.tab);
        ASSERT_NE(tab, nullptr);
        tab->click();
      }
      page.widget->raise();
      EXPECT_TRUE(beamora::testing::ReadsInTable(page.widget, table, page.titleKey));
      EXPECT_FALSE(SaveScreenshot(page.widget, QStringLiteral("%1.%2").arg(language.code, page.name)).isEmpty());
    }
    // The dialogs go in the reverse of the order in which they were opened. The next language then
    // opens them anew, which checks texts set while a dialog is built as well as texts changed in
    // place.
    CloseDebugModeDialog();
    delete about.data();
    delete settings.data();
  }
  EXPECT_EQ(english.value("setting.French Canadien").toString(), "French Canadian");
  uninitAppFrameWindow();
  destroyAppFrameWindow();
}

// Covers the progress pop from request to removal, including the requests that must have no
// effect: one on a hidden window and one while a pop is already up.
TEST_F(AppFrameWindowTest, ProgressPopOverTheWindow) {
  AppFrameWindow window;
  window.ShowProgressWidget(false, QStringLiteral("hidden"));
  EXPECT_EQ(window.GetProgressWidget(), nullptr) << "a hidden window shows none";
  window.resize(600, 400);
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));
  window.ShowProgressWidget(true, QStringLiteral("Connecting"));
  zxWidget* first = window.GetProgressWidget();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "ProgressWidget");
  EXPECT_NE(FindWidget<QWidget>(first, "ProgressLeftMerginLbl"), nullptr);
  // The progress widget is filed as a pop under this name. OnClosePop further down uses the same
  // name to take it away.
  EXPECT_TRUE(window.OnIsPopExist(QStringLiteral("AppFrameWindowCapacityChange")));
  ASSERT_TRUE(WaitUntilUi([&] { return first->isVisible(); }));
  auto* progress = FindWidget<ProgressDialogEx>(&window, "ProgressDialogEx");
  // If the dialog is not found by its object name, it is looked up by type among the window's
  // descendants.
  if (!progress) {
    for (auto* candidate : window.findChildren<ProgressDialogEx*>()) progress = candidate;
  }
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return progress->isVisible(); }));
  SaveScreenshot(&window, "Progress");
  window.ShowProgressWidget(false, QStringLiteral("second"));
  EXPECT_EQ(window.GetProgressWidget(), first) << "a second request is ignored";
  window.OnClosePop(QStringLiteral("AppFrameWindowCapacityChange"));
  EXPECT_EQ(window.GetProgressWidget(), nullptr) << "closing the pop forgets it";
  window.ShowProgressWidget(false, QStringLiteral("again"));
  ASSERT_NE(window.GetProgressWidget(), nullptr);
  // The first argument decides on the left margin label. It was true for the first pop, which has
  // the label, and false for this one, which must not have it.
  EXPECT_EQ(FindWidget<QWidget>(window.GetProgressWidget(), "ProgressLeftMerginLbl"), nullptr);
  // The second way to remove the pop. Like OnClosePop, it must leave GetProgressWidget() null.
  window.HideProgressWidget();
  EXPECT_EQ(window.GetProgressWidget(), nullptr);

  // A pop of another type, or without its widget, is ignored.
  DATA_MODAL_INFO foreign;
  foreign.name = QStringLiteral("Foreign");
  foreign.widget = new QWidget;
  // The pop that another test has the window accept carries type 0. This one differs in its type
  // and must be turned away, although it has a name and a widget.
  foreign.popType = 1;
  window.OnPopWidget(foreign);
  EXPECT_FALSE(window.OnIsPopExist(QStringLiteral("Foreign")));
  // The window refused the pop and did not take the widget over, so the test deletes it.
  delete foreign.widget.data();
}

TEST_F(AppFrameWindowTest, TrayMenuEscapeAndTheDeveloperChord) {
  AppFrameWindow window;
  window.InitTray();
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));

  // The signals are emitted on the tray icon object itself, so the menu can be tested without a
  // tray that delivers real clicks.
  emit zxSysTrayIcon::getInstance()->signalRightButtonUp(QPoint(10, 10));
  QMenu* menu = zxPopMenuManager::getInstance()->GetMenu(QStringLiteral("TrayMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  ASSERT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
  SaveScreenshot(menu, "TrayMenu");
  // A second right click closes it and shows it again.
  emit zxSysTrayIcon::getInstance()->signalRightButtonUp(QPoint(20, 20));
  // The menu is looked up again because the second click may have replaced it, and the first
  // pointer must not be used after that.
  QMenu* again = zxPopMenuManager::getInstance()->GetMenu(QStringLiteral("TrayMenu"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(WaitUntilUi([&] { return again->isVisible(); }));
  emit zxSysTrayIcon::getInstance()->signalLeftButtonUp();
  EXPECT_TRUE(WaitUntilUi([] {
    QMenu* open = zxPopMenuManager::getInstance()->GetMenu(QStringLiteral("TrayMenu"));
    // Either result counts as closed: the manager no longer has the menu, or it has one that is
    // not visible.
    return !open || !open->isVisible();
  }));

  // Escape does not close the window.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());

  // The chord: four counted presses, the fifth turns developer mode on.
  ASSERT_FALSE(mod_DebugModeEnabled());
  for (int i = 0; i < kDebugModeKeyThreshold; ++i) QTest::keyClick(&window, Qt::Key_F12, Qt::ControlModifier);
  EXPECT_FALSE(mod_DebugModeEnabled());
  QTest::keyClick(&window, Qt::Key_F12, Qt::ControlModifier);
  EXPECT_TRUE(mod_DebugModeEnabled());
  ASSERT_TRUE(WaitUntilUi([] { return DebugModeDialog::Instance() != nullptr; }));
  CloseDebugModeDialog();
}

TEST_F(AppFrameWindowTest, TheChordWithPausesNeverReachesTheThreshold) {
  AppFrameWindow window;
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));
  ASSERT_FALSE(mod_DebugModeEnabled());
  // With the threshold of four, these six presses would be more than enough if they came quickly.
  // Each wait of 650 ms outlasts the reset, so the count starts again before the next press.
  for (int i = 0; i < kDebugModeKeyThreshold + 2; ++i) {
    QTest::keyClick(&window, Qt::Key_F12, Qt::ControlModifier);
    // Past the 600 ms reset: waits on the clock for a condition that never holds.
    EXPECT_FALSE(WaitUntilUi([] { return mod_DebugModeEnabled(); }, std::chrono::milliseconds(650)));
  }
  EXPECT_FALSE(mod_DebugModeEnabled());
}

TEST_F(AppFrameWindowTest, TitleBarCloseButtonAndReconnectTip) {
  // These two keys and the tray host probe together make a close hide the window without asking.
  // The last part of the test relies on that.
  SetProfile("general.ui_minimize_on_close", true);
  SetProfile("general.ui_minimize_on_close_dismiss_alert", true);
  AppFrameWindow::SetTrayHostProbe([] { return true; });
  auto* window = new AppFrameWindow;
  window->InitAppFrameWindow(true);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
  auto* bar = FindWidget<QWidget>(window, "AppWidget/AppTitleBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar, static_cast<QWidget*>(window->GetTitleBar()));
  auto* tip = FindWidget<QWidget>(bar, "TipWidget");
  ASSERT_NE(tip, nullptr);

  const auto reconnectTip = [&](bool show) {
    // The slot is called by its name, so a renamed slot or a changed argument fails here and not
    // at compile time. ASSERT can be used because the lambda returns nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotReconnectTipShare", Q_ARG(bool, show)));
  };
  reconnectTip(true);
  EXPECT_FALSE(tip->isVisible()) << "no tip while not connected";
  ConnectRecord connected;
  // Connected is the one condition changed between the two requests, so it alone decides whether
  // the tip appears.
  connected.connected = true;
  window->SetConnectInfo(connected);
  reconnectTip(true);
  ASSERT_TRUE(WaitUntilUi([&] { return tip->isVisible(); }));
  SaveScreenshot(window, "ReconnectTip");
  reconnectTip(false);
  EXPECT_FALSE(tip->isVisible());

  // The bar's close button goes through the window's close decision.
  auto* close = FindWidget<QAbstractButton>(bar, "CloseBtn");
  ASSERT_NE(close, nullptr);
  // click() is handled directly, so the window must be hidden by the next line without any wait.
  close->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_NE(AppFrameWindow::Instance(), nullptr) << "hidden, not quit";
  window->Uninit();
  delete window;
}

TEST_F(AppFrameWindowTest, ConnectionSuccessStartsTheVirtualDisplayUnlessTheHardCodePod) {
  // `startsTask` is the opposite of `hardCode` in both rows: the virtual display is started for
  // the computer and not for the hard-code pod.
  struct Row {
    const char* name;
    bool hardCode;
    bool needAudioDriver;
    bool startsTask;
  } rows[] = {{"computer", false, true, true}, {"hard-code pod", true, false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    beamora::testing::LogCapture log;
    AppFrameWindow window;
    window.SetDpxInfo({"SN", "1.0", row.hardCode, row.needAudioDriver});
    window.SlotConnectionSuccess();
    ASSERT_TRUE(log.WaitFor("fake byod SetHardAudioEnable"));
    // Read after the log line has appeared, so the call looked at is the SetHardAudioEnable that
    // was waited for.
    const auto call = byod->LastCall();
    // The argument is the reverse of needAudioDriver. The computer row has true and must pass
    // false; the pod row has false and must pass true.
    EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments)), !row.needAudioDriver);
    EXPECT_EQ(log.Contains("[marl.virtual_display] StartTask"), row.startsTask) << log.All();
    EXPECT_TRUE(window.GetHostName().isEmpty()) << "no room connected";
  }
}

TEST_F(AppFrameWindowTest, TitleCentringAndTheEmbeddedPop) {
  // Set before the window is built, so the constructor has to pick the title up. After it is
  // emptied, ApplyWindowTitle() must fall back to the application's display name.
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.window_title"), QStringLiteral("Room Share"));
  AppFrameWindow window;
  EXPECT_EQ(window.windowTitle(), "Room Share");
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.window_title"), QString());
  window.ApplyWindowTitle();
  EXPECT_EQ(window.windowTitle(), QGuiApplication::applicationDisplayName());

  window.resize(400, 300);
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible(); }));
  emit window.SignalAppWindowShow(true);
  const QRect area = window.screen()->availableGeometry();
  // The position is worked out from the screen area that is free for windows. With an area of 1280
  // by 720 starting at 0,0, a window of 400 by 300 belongs at 440,210.
  const QPoint centred(area.left() + (area.width() - window.width()) / 2,
                       area.top() + (area.height() - window.height()) / 2);
  ASSERT_TRUE(WaitUntilUi([&] { return window.pos() == centred; }));
  window.move(0, 0);
  emit window.SignalAppWindowShow(true);  // answered once only
  EXPECT_EQ(window.pos(), QPoint(0, 0));

  // "ScheduleMeetingDetail" is embedded in the window; a press drops it.
  DATA_MODAL_INFO detail;
  detail.name = QStringLiteral("ScheduleMeetingDetail");
  QPointer<QWidget> embedded = new QWidget;
  detail.widget = embedded.data();
  detail.popType = 0;
  window.OnPopWidget(detail);
  ASSERT_TRUE(embedded);
  // The window puts a holder between itself and the embedded widget. The test follows the holder,
  // because that is what the press has to remove.
  QWidget* holder = embedded->parentWidget();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->window(), &window);
  EXPECT_FALSE(window.OnIsPopExist(QStringLiteral("ScheduleMeetingDetail"))) << "not on the mask";
  // The guarded pointer turns null when the holder is deleted. A child that still belongs to it is
  // deleted along with it.
  QPointer<QWidget> held = holder;
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(WaitUntilUi([&] { return held.isNull(); }));
}

TEST_F(AppFrameWindowTest, AgreementViewerFollowsTheLanguageAndTheForcedLogoutTipIsOne) {
  auto* env = PublicEnv::Instance();
  env->SetProfile(QStringLiteral("account.user_protocol_en"), QStringLiteral("<b>English terms</b>"));
  env->SetProfile(QStringLiteral("account.user_protocol_zh"), QStringLiteral("中文条款"));
  auto* translations = zxTranslateMgr::GetInstance();
  // The translation manager is shared by the whole process, so the language is remembered here and
  // set again once the viewer is gone. If none was set, English is used.
  const QString before = translations->GetCurLangCfg();
  ASSERT_TRUE(translations->SetCurLangCfg(QStringLiteral("en")));
  AppFrameWindow window;
  window.InitTray();
  window.ShowAgreementText(true);
  auto* viewer = FindWidget<QTextBrowser>(nullptr, "TextBrowserDialog/TextBrowser");
  if (!viewer) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("TextBrowserDialog")) viewer = top->findChild<QTextBrowser*>();
    }
  }
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->toPlainText(), "<b>English terms</b>") << "documents are shown as plain text";
  ASSERT_TRUE(WaitUntilUi([&] { return viewer->window()->isVisible(); }));
  SaveScreenshot(viewer->window(), "AgreementViewer");
  ASSERT_TRUE(translations->SetCurLangCfg(QStringLiteral("zh_CN")));
  // The viewer stays open across the switch, so its text has to change in place from the English
  // document to the Chinese one.
  EXPECT_TRUE(WaitUntilUi([&] { return viewer->toPlainText() == QStringLiteral("中文条款"); }));
  delete viewer->window();
  translations->SetCurLangCfg(before.isEmpty() ? QStringLiteral("en") : before);

  beamora::testing::UiLogCapture uiLog;
  // Asked for twice on purpose. Both requests must be logged, which gives 2 lines, while a single
  // tip may be on screen.
  window.ShowForceLogoutDialog(131127);
  window.ShowForceLogoutDialog(131127);
  int dialogs = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits("TextDialog") && top->isVisible()) ++dialogs;
  }
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"Show Force Logout Dialog：nCode[131127]."}), 2);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits("TextDialog")) delete top;
  }
}


// The main window over a room simulator on 127.0.0.1: the real cast-transfer
// module reaches the room with the room's share code through the real
// cast-connect and cast modules (the test stands in for the pairing page).
// Each row runs the same connection, cast and quit.
struct RoomRow {
  // Also becomes the last part of the test's name, so it must be unique among the rows and made of
  // letters, digits and underscores.
  const char* name;
  bool hardCodePod;  // the pod casts by itself: no virtual display, cast or disconnect from here
  bool podHomePage;  // the pod device page is home: the quit starts the daemon
};

// Adds a room reached over TLS to the window fixture. The constructor stores the trusted
// certificate before SetUp starts the framework, and the room is started after that.
class MainWindowRoom : public AppFrameWindowTest, public ::testing::WithParamInterface<RoomRow> {
 protected:
  // The room's certificate is trusted before the modules start.
  MainWindowRoom() { marl::base::profile::ProfileSet("global.ucp_client_trust_anchors", pki.CaCertificate()); }
  void SetUp() override {
    AppFrameWindowTest::SetUp();
    // An ASSERT in the base SetUp returns from that function alone. Without this check the set-up
    // would go on with a framework that did not start.
    if (HasFatalFailure()) return;
    beamora::testing::RoomSimulatorOptions options;
    options.tls.enabled = true;
    options.tls.certificateFile = pki.Server().certificate;
    options.tls.privateKeyFile = pki.Server().privateKey;
    room = std::make_unique<beamora::testing::RoomSimulator>(options);
    std::string detail;
    ASSERT_TRUE(room->Start(&detail)) << detail;
    beamora::testing::ShareReport report;
    // This name travels from the room to the window, where it is read back as the host name after
    // the connection.
    report.name = "Room Seven";
    room->PlayShare(report);
    transfer = marl::base::module::ModuleManager::GetInstance()->Get<marl::cast_transfer::CastTransfer>();
    ASSERT_NE(transfer, nullptr);
  }
  void TearDown() override {
    // An ASSERT can end the test with its recorder still installed, and that recorder refers to
    // locals that are gone by now. It is therefore dropped before the window is stopped.
    marl::dpx_device::SetStartProcessRecorder({});
    if (AppFrameWindow::Instance()) uninitAppFrameWindow();
    destroyAppFrameWindow();  // also after a quit, which leaves the window to its owner
    // The room is null when SetUp ended before making it. It is stopped after the window, so the
    // window can still take leave of a running room.
    if (room) room->Stop();
    AppFrameWindowTest::TearDown();
  }
  template <typename F>
  static auto OnLogic(F f) {
    using marl::base::threading::Fiber;
    // Runs the function on the framework's logic executor and waits for its result. The share code
    // calls of the transfer module go through here.
    return Fiber::Sync(std::move(f), Fiber::GetLogicExecutor(), "test.logic");
  }

  // Members are built before the constructor's body runs, so the certificate it reads from here
  // already exists.
  beamora::testing::TestPki pki;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
};

TEST_P(MainWindowRoom, ConnectShareAndQuitReachTheRoom) {
  using namespace std::chrono_literals;
  const RoomRow& row = GetParam();
  beamora::testing::LogCapture log;
  // With minimising off and the question dismissed, a close event leads straight to the quit. That
  // is what the event loop part near the end needs.
  SetProfile("general.ui_minimize_on_close", false);
  SetProfile("general.ui_minimize_on_close_dismiss_alert", true);
  SetProfile("cast.device_pairing.enable", row.podHomePage);
  createAppFrameWindow();
  AppFrameWindow* window = AppFrameWindow::Instance();
  ASSERT_NE(window, nullptr);
  initAppFrameWindow(true);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
  ASSERT_EQ(window->IsDpxMode(), row.podHomePage);
  DpxInfo pod;
  pod.hardCode = row.hardCodePod;
  window->SetDpxInfo(pod);

  // The share code the room shows, typed and parsed back to its address.
  const std::string code = OnLogic([&] { return transfer->GenerateCode("127.0.0.1"); });
  ASSERT_FALSE(code.empty());
  // The room is told to expect the very code that the client will present, so that the connection
  // can be accepted.
  room->SetExpectedAuthValue(code);
  marl::cast_connect::ConnectInfo info;
  info.remoteIp = OnLogic([&] { return transfer->ParseCode(code); });
  ASSERT_EQ(info.remoteIp, "127.0.0.1");
  info.authType = 1;
  info.pcClientAuthType = 2;
  info.shareCode = code;
  info.remotePort = room->Port();
  // Atomic because the callback may come on another thread. 0 stands for no answer yet, so any
  // other result ends the wait and is compared only afterwards.
  std::atomic<int> answer{0};
  marl::cast_connect::CastConnectApi::ConnectTarget(info, [&](int result, const std::string&) { answer = result; });
  ASSERT_TRUE(WaitUntilUi([&] { return answer.load() != 0; }, 20s));
  ASSERT_EQ(answer.load(), 900200);
  auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(capability);
  // The client reported its capabilities first, and the room now sends its own report on the same
  // connection. The query for share information is expected after this exchange.
  room->Notify(capability->handle, "/castproxy/v1/capability/report", "{}");
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareInfoQuery, 5s));

  ConnectRecord record;
  record.address = QString::fromStdString(info.remoteIp);
  record.shareCode = QString::fromStdString(code);
  record.connected = true;
  window->SetConnectInfo(record);
  // Put up before the connection is reported, to prove that SlotConnectionSuccess takes it away.
  // Showing the dialog and adding it to the manager are separate steps, and the later check asks
  // the manager.
  auto* abnormal = new ProjectionMessageDialog(window, false, DialogAbnormalDevice);
  abnormal->InitUI(0);
  abnormal->show();
  ProjectionDialogMgr::Instance()->AddDialog(DialogAbnormalDevice);
  // The cast state and the room's name may arrive after the connect answer. The host name is
  // compared right after the slot returns, so both must be there before it is called.
  ASSERT_TRUE(WaitUntilUi([&] {
    return marl::cast::GetCastStateInfo().code == 900200 && !marl::cast_connect::GetHostBaseInfo().value.strDevName.empty();
  }, 10s));
  window->SlotConnectionSuccess();
  EXPECT_EQ(window->GetHostName().toStdString(), "Room Seven");
  SaveScreenshot(window, "Connected");
  EXPECT_TRUE(WaitUntilUi([] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogAbnormalDevice); }));
  ASSERT_TRUE(log.WaitFor("fake byod SetHardAudioEnable"));
  EXPECT_EQ(log.Contains("[marl.virtual_display] StartTask"), !row.hardCodePod) << log.All();

  // A cast towards the room, recorded as the projection page would.
  ASSERT_EQ(marl::cast::SetCastVideoInfo({1280, 720, 30, "bt709_limit"}).code, 900200);
  const auto started = marl::cast::StartCast();
  ASSERT_EQ(started.code, 900200);
  // This value is the cast's id. It goes into the record as talkId, and the line about stopping
  // the cast must carry the same number at the end.
  ASSERT_GT(started.value, 0);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareIncoming, 5s));
  ProjectionInfo cast = window->GetCastInfo();
  cast.talkId = started.value;
  cast.sharing = true;
  window->SetCastInfo(cast);

  // The title bar's close only hides while sharing; activation leaves it.
  window->CloseTryToExit();
  EXPECT_TRUE(WaitUntilUi([&] { return !window->isVisible(); }));
  activeAppFrameWindow(true);
  EXPECT_FALSE(window->isVisible());

  // A close event delivered by the application's event loop quits: the loop
  // returns 0 (an unanswered close ends it with 99 after 10 s).
  log.Clear();
  // A capture begun here sees the quit alone, so the count of quit actions can be compared with
  // exactly 1.
  beamora::testing::UiLogCapture uiLog;
  std::vector<std::pair<std::string, std::vector<std::wstring>>> starts;
  marl::dpx_device::SetStartProcessRecorder(
      [&](const marl::base::filesystem::Path& path, const std::vector<std::wstring>& params) {
        starts.emplace_back(path.GetUtf8String(), params);
      });
  bool accepted = false;
  // The timer fires once exec() below is running. An exit requested before the loop starts would
  // have no effect, and exec() would then go on until the 10 s timer.
  QTimer::singleShot(0, [&] {
    QCloseEvent event;
    QApplication::sendEvent(window, &event);
    // The event is a local of this callback, so its flag is copied out to be checked after the
    // loop has ended.
    accepted = event.isAccepted();
  });
  QTimer unanswered;
  unanswered.setSingleShot(true);
  QObject::connect(&unanswered, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  unanswered.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
  unanswered.stop();
  marl::dpx_device::SetStartProcessRecorder({});
  EXPECT_TRUE(accepted);
  EXPECT_EQ(uiLog.Count("AppFrameWindow", {"AppFrameWindow[RealQuitAppAction]"}), 1);
  if (row.podHomePage) {
    ASSERT_EQ(starts.size(), 1u) << "the daemon takes over the pod";
    // The process started is this same program, compared by its canonical path so that links in
    // the path make no difference.
    EXPECT_EQ(starts[0].first, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
    EXPECT_EQ(starts[0].second, (std::vector<std::wstring>{L"daemon", L"delay=2"}));
  } else {
    EXPECT_TRUE(starts.empty()) << "no relaunch from the pairing home page";
  }
  // The window's own stop calls come before Uninit's first one, which stops
  // the modules; the cast-connect module's stop lets the room go in any case.
  // The room never started the share: no capture ran and none is stopped.
  std::vector<std::string> stops;
  if (!row.hardCodePod) {
    EXPECT_TRUE(room->WaitForMessage(beamora::testing::kShareRelease, 5s));
    // The order within the quit: the cast is stopped, its audio is given back, and then the room
    // is disconnected. The id at the end ties the first line to the cast started above.
    stops = {"[marl.cast.ucp_session] StopCast castId:" + std::to_string(started.value), "fake byod GetByodType",
             "fake byod SetShareAudioEnable", "[marl.cast_connect.CastConnectImpl] DisconnectTarget"};
    // LineOf gives -1 for a text it does not find, so a negative result means that no capture was
    // stopped.
    EXPECT_LT(LineOf(log.Lines(), "StopShareCapture"), 0) << log.All();
  }
  // These three are appended in both cases. For the hard-code pod the list was still empty, so
  // they are the whole expected order. For the others they must come after the window's own stops.
  for (const char* stop : {"[marl.virtual_display] StopTask", "fake byod Stop", "fake dpx Stop"}) stops.push_back(stop);
  EXPECT_TRUE(InOrder(log.Lines(), stops)) << log.All();
  if (row.hardCodePod) {
    const int uninit = LineOf(log.Lines(), "[marl.virtual_display] StopTask");
    for (const char* absent : {"StopCast", "StopShareCapture", "DisconnectTarget"}) {
      // The words may be missing or come after the first StopTask line. If that line is at 40,
      // DisconnectTarget at 52 belongs to the modules' own stop and passes, while one at 12 would
      // come from the window and fails.
      const int at = LineOf(log.Lines(), absent);
      EXPECT_TRUE(at < 0 || at > uninit) << absent << " before the modules stop\n" << log.All();
    }
  }
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return room->Clients().empty(); }, 10s));
  EXPECT_EQ(AppFrameWindow::Instance(), nullptr);
}

// The three rows cover different ends. PairingHome stops the cast and starts nothing, HardCodePod
// leaves the stopping to the modules, and PodHome stops the cast and starts the daemon. The
// generator turns each row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowRoom,
                         ::testing::Values(RoomRow{"PairingHome", false, false}, RoomRow{"HardCodePod", true, false},
                                           RoomRow{"PodHome", false, true}),
                         [](const ::testing::TestParamInfo<RoomRow>& info) { return std::string(info.param.name); });

}  // namespace
