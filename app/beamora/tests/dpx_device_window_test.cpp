// The pod device page inside the real main window on a private X server,
// driven by the pod device module's events (a scripted module) and the cast
// connection's events through the cast observer called on a framework
// thread: the picture and light by model, the ripple, success only with
// both connections, the warning panel's codes and advice, the pod's
// removal, daemon mode and the Wi-Fi request.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "pairing/cast_connect_observer.h"
#include "projection/cast_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QElapsedTimer>
#include <QSignalSpy>
#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "main_window/more_widget.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/dpx_device_observer.h"
#include "pairing/dpx_device_window.h"
#include "pairing/wifi_connect_action.h"
#include "projection/projection_dialog_mgr.h"
#include "uibusiness/env/public_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using marl::dpx_device::DetectWorkMode;

// True when `predicate` stayed false for `span` while the UI thread's events ran.
bool StaysFalseUi(const std::function<bool()>& predicate, std::chrono::milliseconds span) {
  // WaitUntilUi ends as soon as the predicate holds, so a true result here costs the whole span
  // and a false one comes early. Keep the span short.
  return !WaitUntilUi(predicate, span);
}

// What the scripted pod module answers.
struct PodAnswers {
  // The scripts hold it while they read and the tests while they write, so fields changed under
  // one lock are seen together by the next scripted call.
  std::mutex mutex;
  marl::dpx_device::DpxDeviceInfo info;
  // Answered as a list of one record or an empty one; the page logs the size as [1] or [0], and an
  // empty list counts as the pod's removal.
  bool attached = true;
  bool hardCode = false;
  DetectWorkMode mode = marl::dpx_device::DetectModeNormal;
  // GetNeedPatentByPass: a value, or a failure when `byPassFails`.
  bool byPass = true;
  // Wins over `byPass`: the script throws before it looks at the value.
  bool byPassFails = false;
};

// Counts the recorded calls whose name equals `name` exactly. The fake's record is cumulative, so
// compare with an earlier count to see what one step added.
int CallsOf(const std::vector<marl::client_api::test::ScriptedModule<marl::cast::Cast>::Call>& calls,
            const std::string& name) {
  int n = 0;
  for (const auto& call : calls) n += call.name == name ? 1 : 0;
  return n;
}

// Runs the real main window over four scripted modules. The tests change `answers`, then raise a
// pod signal on `dpx` or a cast state through CastObserver; the page reads the answers when it
// handles the event. Handling goes through the UI thread's event loop, so the tests wait for a log
// line, signal or timer value that proves it happened before they check the rest.
class DpxDeviceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A socket path that does not exist: nothing in this process can reach the desktop's real
    // session bus. It is set before the framework and the window start.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    // The script captures its own copy of the shared pointer, so the answers stay alive as long as
    // the fake keeps the script, even past the fixture. A call named in none of the branches gets
    // an empty answer.
    dpx->SetScript([answers = answers](const beamora::testing::FakeDpxDevice::Call& call) -> std::any {
      std::lock_guard lock(answers->mutex);
      if (call.name == "GetDpxDeviceHidInfo") {
        // The one record is default-constructed: here the number of records matters, not their
        // content.
        return answers->attached ? std::vector<marl::dpx_device::DpxDeviceHidInfo>(1)
                                 : std::vector<marl::dpx_device::DpxDeviceHidInfo>{};
      }
      if (call.name == "GetDpxDeviceInfo") return answers->info;
      if (call.name == "IsDpxHardCodeType") return answers->hardCode;
      if (call.name == "GetDetectWorkMode") return answers->mode;
      return {};
    });
    castConnect->SetScript([answers = answers](const beamora::testing::FakeCastConnect::Call& call) -> std::any {
      std::lock_guard lock(answers->mutex);
      if (call.name == "GetNeedPatentByPass") {
        // Thrown while the lock is held; the guard releases it as the exception leaves the script.
        if (answers->byPassFails) throw marl::base::exception::MarlException("no room", 902001);
        return answers->byPass;
      }
      return {};
    });
    cast->SetScript([](const marl::cast::test::FakeCast::Call& call) -> std::any {
      if (call.name == "StopCast") return true;
      return {};
    });
    // The fakes are registered under the interfaces' type ids before the framework starts and
    // before a window exists that could ask for them.
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    modules->Add(typeid(marl::cast::Cast), cast);
    modules->Add(typeid(marl::cast_connect::CastConnect), castConnect);
    modules->Add(typeid(marl::byod::Byod), byod);
    // A fatal failure here skips the test's body, but TearDown still runs.
    ASSERT_TRUE(framework.Start());
    auto* env = PublicEnv::Instance();
    // Set before OpenPodPage creates the window, which is then expected to start on page 1, the
    // pod device page.
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), true);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);  // no tray, no agreement check
  }
  void TearDown() override {
    // Dialogs go first, while the main window still exists.
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    // There may be no window: SetUp can fail before a test opens one.
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // The main window on its pod device page.
  DpxDeviceWindow* OpenPodPage() {
    // Gives null when the window does not become visible or has no pod page, so callers must check
    // the result before they use it. A wrong start page fails the test as well, but the page is
    // still returned.
    createAppFrameWindow();
    initAppFrameWindow(true);
    AppFrameWindow* window = AppFrameWindow::Instance();
    if (!window || !WaitUntilUi([&] { return window->isVisible(); })) return nullptr;
    int current = -1;
    // The compared page is the return value; `current` merely serves as the call's argument.
    EXPECT_EQ(window->GetCurrentPage(current), 1);
    return window->findChild<DpxDeviceWindow*>();
  }
  void SetPod(const std::string& name, bool hardCode = false) {
    // Changes what the module will answer and raises nothing: the page learns of it when a later
    // event makes it read the record again.
    std::lock_guard lock(answers->mutex);
    answers->info.strDevName = name;
    answers->hardCode = hardCode;
  }
  // A pod event raised by the module, handled once the page shows `done`.
  void PodState(marl::dpx_device::ConnectionState state) { dpx->GetSignals().onConnectionStateChanged(state); }
  // The cast connection as the cast module reports it, from a framework-like thread.
  static void CastState(marl::cast::ConnectionState state) {
    // The join means the observer's call has returned before this function does. The page handles
    // the state later on the UI thread, so a caller still has to wait for its effect.
    std::thread([state] { CastObserver::GetInstance()->onConnectionStateChanged(state); }).join();
  }
  static QString WarnCode(DpxDeviceWindow* page) {
    auto* label = FindWidget<zxLabel>(page, "WarnCodelbl");
    // A missing label gives an empty text, so the comparison fails with a message instead of
    // dereferencing null.
    return label ? label->text() : QString();
  }
  static QString Shown(const char* key) {
    // Expected texts go through the same translation table as the page, so the comparison does not
    // depend on the language in use.
    return zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromUtf8(key));
  }

  // Shared bodies of two tests each; every call opens its own page.
  void RemovePodWhileSharing(bool hardCode);
  void LeaveDaemonMode(DetectWorkMode next);

  // Members are destroyed from the last to the first, so the profile is there before the framework
  // and outlives it.
  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  // Created before the fakes' scripts are set in SetUp, which copy this pointer.
  std::shared_ptr<PodAnswers> answers = std::make_shared<PodAnswers>();
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
  std::shared_ptr<marl::cast::test::FakeCast> cast = std::make_shared<marl::cast::test::FakeCast>();
  std::shared_ptr<beamora::testing::FakeCastConnect> castConnect =
      std::make_shared<beamora::testing::FakeCastConnect>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
};

// Checks the page as it opens, before any pod event, then sends a connected and a not connected
// state for each row of names. The rows share one page and one log, so the checks inside the loop
// compare with counts taken just before the event.
TEST_F(DpxDeviceWindowTest, WaitingPageShowsTheModelLightAndRippleAndModelKindsFollowTheName) {
  UiLogCapture log;
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objectName(), QStringLiteral("DpxDeviceWindowMacHighVersion"));
  auto* picture = FindWidget<zxLabel>(page, "Devicelbl");
  auto* light = FindWidget<zxLabel>(page, "DeviceLightlbl");
  auto* connecting = FindWidget<zxLabel>(page, "Connectlbl");
  auto* warning = FindWidget<QWidget>(page, "WarningWidget");
  auto* more = page->findChild<MoreWidget*>();
  ASSERT_TRUE(picture && light && connecting && warning && more);
  // No pod has connected yet: the page opens with the dpx7 picture and a green light, at the same
  // place as the kind 1 rows below.
  EXPECT_EQ(picture->property("type").toString(), QStringLiteral("dpx7"));
  EXPECT_EQ(light->property("dpxname").toString(), QStringLiteral("dpx7"));
  EXPECT_EQ(light->property("type").toString(), QStringLiteral("green"));
  EXPECT_EQ(light->pos(), QPoint(628, 176));
  EXPECT_TRUE(warning->isHidden());
  EXPECT_TRUE(more->isHidden());
  EXPECT_EQ(light->parentWidget(), page);
  // Waiting: 20 s pairing, a 3 s presence check, the ripple every 8 ms.
  EXPECT_TRUE(page->GetPairTimer()->isActive());
  EXPECT_EQ(page->GetPairTimer()->interval(), 20000);
  EXPECT_TRUE(page->GetPairTimer()->isSingleShot());
  EXPECT_TRUE(page->GetCheckTimer()->isActive());
  EXPECT_EQ(page->GetCheckTimer()->interval(), 3000);
  EXPECT_TRUE(page->GetCheckTimer()->isSingleShot());
  EXPECT_TRUE(page->GetRippleTimer()->isActive());
  EXPECT_EQ(page->GetRippleTimer()->interval(), 8);
  EXPECT_TRUE(page->IsRippleShown());
  // Opening the page alone already asks the pod module something.
  EXPECT_EQ(dpx->Calls().empty(), false);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      page, {{"TextLable", "Beamora Helper"}, {"Connectlbl", "main_pannel.Connecting to host…"}}));
  // The light blinks: hidden and shown again.
  ASSERT_TRUE(WaitUntilUi([&] { return !light->isVisible(); }, 3s));
  ASSERT_TRUE(WaitUntilUi([&] { return light->isVisible(); }, 3s));
  SaveScreenshot(page->window(), "PodWaiting");
  // The presence check ran once the 3 s had passed; the pod is still there.
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"Check Dpx Devices Move"}) == 1; }, 6s));
  // The size comes from the scripted list, which holds one record while `attached` is true.
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"listDpxDevices size [1]"}), 1);

  // `upper` is the name as the page logs it, `kind` the value of GetDpxType, `model` the property
  // that selects picture and light, and `light` the light's position on the page.
  struct Row {
    const char* name;
    const char* upper;
    int kind;
    const char* model;
    QPoint light;
  };
  // The whole name is compared after upper-casing, without trimming: "rx9" becomes "RX9" and gives
  // kind 1 with dpx7, while "rx9 " keeps its blank and falls to kind 0 with dpx8, as the empty
  // name does. Kind 0 is thus also the answer for names that are not recognised.
  const Row rows[] = {{"rx9", "RX9", 1, "dpx7", {628, 176}},    {"DPX5", "DPX5", 2, "dpx5", {648, 150}},
                      {"dpx7", "DPX7", 1, "dpx7", {628, 176}},  {"rx6", "RX6", 2, "dpx5", {648, 150}},
                      {"Dpx8", "DPX8", 0, "dpx8", {588, 176}},  {"rx9 ", "RX9 ", 0, "dpx8", {588, 176}},
                      {"", "", 0, "dpx8", {588, 176}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetPod(row.name);
    // Taken before the state is raised; the wait for `seen + 1` then cannot be satisfied by an
    // earlier row's line.
    const int seen = log.Count("DpxDeviceWindow", {"UpdataDpxType"});
    PodState(marl::dpx_device::ConStateConnected);
    ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"UpdataDpxType"}) == seen + 1; }));
    // Counted over the whole log, so the upper-cased names must differ between rows. The closing
    // bracket keeps "RX9" and "RX9 " apart.
    EXPECT_EQ(log.Count("DpxDeviceWindow",
                        {"UpdataDpxType strName[" + std::string(row.upper) + "] type[" + std::to_string(row.kind) + "]"}),
              1);
    EXPECT_EQ(page->GetDpxType(), row.kind);
    EXPECT_EQ(picture->property("type").toString(), QString::fromLatin1(row.model));
    EXPECT_EQ(light->property("dpxname").toString(), QString::fromLatin1(row.model));
    EXPECT_EQ(light->pos(), row.light);
    // A second connected state changes nothing; state 0 clears the pod.
    PodState(marl::dpx_device::ConStateConnected);
    // The repeated connected and the connecting state leave no line to wait for; the not connected
    // state raised last does.
    PodState(marl::dpx_device::ConStateConnecting);
    const int warnings = log.Count("DpxDeviceWindow", {"ShowWarnCode"});
    PodState(marl::dpx_device::ConStateNotConnected);
    // The warning answers the last of the three states, so the earlier ones have been handled by
    // now and a second type line would already be in the log.
    ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"ShowWarnCode"}) == warnings + 1; }));
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"UpdataDpxType"}), seen + 1);
  }
  // The warning state keeps the light red.
  EXPECT_EQ(light->property("type").toString(), QStringLiteral("red"));
}

// The first two tables need no running timer: they check the fade and the step as plain
// arithmetic. The end of the test lets the real timer run.
TEST_F(DpxDeviceWindowTest, RippleGrowsWrapsAndFades) {
  struct Alpha {
    int d, alpha;
  };
  // Up to 50 the values fit d * 255 / 50 cut to a whole number: 25 gives 127.5, so 127, and 49
  // gives 249.9, so 249. The peak is 255 at 50; then the circle fades, 88 at 300, and is at 0 by
  // 431, where it stays instead of going negative.
  for (const Alpha& row : {Alpha{0, 0}, Alpha{25, 127}, Alpha{49, 249}, Alpha{50, 255}, Alpha{300, 88},
                           Alpha{431, 0}, Alpha{499, 0}}) {
    EXPECT_EQ(DpxDeviceWindow::RippleAlpha(row.d), row.alpha) << row.d;
  }
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  struct Step {
    int first, second;
    bool both;
    int firstAfter, secondAfter;
    bool bothAfter;
  };
  // The first radius grows by 2 a step and returns to 0 once it passes 500: 498 becomes 500 and
  // stays, 499 would be 501 and becomes 0. The second circle is switched on when the first passes
  // 300: 298 to 300 does not do it, 299 to 301 does. It moves only if it was on before the step,
  // so it is still 0 after the step that switches it on.
  const Step steps[] = {
      {0, 0, false, 2, 0, false},       {298, 0, false, 300, 0, false}, {299, 0, false, 301, 0, true},
      {300, 0, false, 302, 0, true},    {302, 0, true, 304, 2, true},   {497, 195, true, 499, 197, true},
      {498, 196, true, 500, 198, true}, {499, 197, true, 0, 199, true}, {500, 497, true, 0, 499, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.first);
    // No events run between setting and stepping, so the 8 ms timer cannot add a step of its own.
    page->SetRadiusForTest(step.first, step.second, step.both);
    page->UpdateRadius();
    EXPECT_EQ(page->GetRadiusFirst(), step.firstAfter);
    EXPECT_EQ(page->GetRadiusSecond(), step.secondAfter);
    EXPECT_EQ(page->IsSecondRipple(), step.bothAfter);
  }
  // The running ripple draws both circles around the pod.
  page->SetRadiusForTest(100, 0, false);
  // From 100 the first radius passes 300 after 101 steps (302), and the second needs 31 more to
  // reach 62. That is 132 steps of 8 ms, a little over a second, so 5 s leaves room for a slow
  // machine.
  ASSERT_TRUE(WaitUntilUi([&] { return page->IsSecondRipple() && page->GetRadiusSecond() > 60; }, 5s));
  SaveScreenshot(page->window(), "PodRipple");
}

// Follows one connection from the pod's arrival to the projection page. The order matters: the pod
// alone must give no success, and the cast state that follows must give exactly one.
TEST_F(DpxDeviceWindowTest, SuccessNeedsThePodAndTheCastAndIsReportedAgainOnARepeatedCastState) {
  UiLogCapture log;
  {
    // Filled in before the page opens, so whichever read comes first finds the complete record.
    std::lock_guard lock(answers->mutex);
    answers->info.strDevName = "DPX7";
    answers->info.strSn = "POD-0042";
    answers->info.strSwver = "2.1.7";
    // Goes with the NeedAudioDriver[0] expected below.
    answers->info.bSupportHardAudio = true;
  }
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  AppFrameWindow* window = AppFrameWindow::Instance();
  // Created before the first state, so its count covers the whole connection.
  QSignalSpy success(page, &DpxDeviceWindow::SignalConnectionSuccess);

  // The pod first: the pairing time starts again with 15 s.
  PodState(marl::dpx_device::ConStateConnected);
  // The change from 20000 to 15000 is the sign that the page has handled the state; the record
  // checks below rely on it.
  ASSERT_TRUE(WaitUntilUi([&] { return page->GetPairTimer()->interval() == 15000; }));
  EXPECT_TRUE(page->GetPairTimer()->isActive());
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"SlotsConnectionStateChanged DpxInfo DpxHardCodeType[0] NeedAudioDriver[0]"}),
            1);
  // Read from the main window, not the page: this shows that the page passed the record on.
  const DpxInfo pod = window->GetDpxInfo();
  EXPECT_EQ(pod.serialNumber, QStringLiteral("POD-0042"));
  EXPECT_EQ(pod.softwareVersion, QStringLiteral("2.1.7"));
  EXPECT_FALSE(pod.hardCode);
  EXPECT_FALSE(pod.needAudioDriver);
  EXPECT_EQ(success.count(), 0);
  EXPECT_TRUE(page->IsRippleShown());

  // DP support changes read the pod record again.
  {
    // Both fields change under one lock. The new version serves as the sign of a fresh read, and
    // the hard-code type shows that its separate call is repeated too.
    std::lock_guard lock(answers->mutex);
    answers->info.strSwver = "2.1.8";
    answers->hardCode = true;
  }
  dpx->GetSignals().onDpSupportStateChanged(true);
  ASSERT_TRUE(WaitUntilUi([&] { return window->GetDpxInfo().softwareVersion == QStringLiteral("2.1.8"); }));
  EXPECT_TRUE(window->GetDpxInfo().hardCode);
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"SlotDpSupportStateChanged DpxInfo DpxHardCodeType[1] NeedAudioDriver[0]"}),
            1);

  // Then the cast connection: one success, ripple and pairing time gone.
  CastState(marl::cast::ConStateConnecting);
  CastState(marl::cast::ConStateConnected);
  // Waiting for the signal also covers the checks below: ripple, timers and the window's page have
  // changed by then.
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() == 1; }));
  EXPECT_FALSE(page->IsRippleShown());
  EXPECT_FALSE(page->GetRippleTimer()->isActive());
  EXPECT_FALSE(page->GetPairTimer()->isActive());
  EXPECT_TRUE(window->GetConnectInfo().connected);
  int current = -1;
  EXPECT_EQ(window->GetCurrentPage(current), 2);
  SaveScreenshot(window, "PodConnectedProjection");

  // A repeated connected state with the pod up reports success again.
  CastState(marl::cast::ConStateConnected);
  ASSERT_TRUE(WaitUntilUi([&] { return success.count() == 2; }));
  // Looks a little longer for a third report, which the wait above would not notice.
  EXPECT_TRUE(StaysFalseUi([&] { return success.count() != 2; }, 200ms));
}

// The first part raises five events in turn on one page and checks code and panel; the second
// calls the time-out slot with changing answers and checks the advice lines.
TEST_F(DpxDeviceWindowTest, FailuresShowTheirCodeAndTheAdviceFollowsTheByPassAnswer) {
  UiLogCapture log;
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  auto* connecting = FindWidget<zxLabel>(page, "Connectlbl");
  auto* warning = FindWidget<QWidget>(page, "WarningWidget");
  auto* more = page->findChild<MoreWidget*>();
  auto* light = FindWidget<zxLabel>(page, "DeviceLightlbl");
  ASSERT_TRUE(connecting && warning && more && light);
  const auto warnings = [&] { return log.Count("DpxDeviceWindow", {"ShowWarnCode strWarnCode"}); };

  struct Event {
    const char* name;
    std::function<void()> raise;
    const char* code;
  };
  // The order is part of the test, because the page keeps its state between events: the second
  // leaves the cast up, the third takes it down, the fourth brings the pod up and the fifth relies
  // on it still being up. The code tells whether the pod was there: 902610 with it, 902611
  // without, even when the cast is up.
  const Event events[] = {
      {"pod gone, nothing connected", [this] { PodState(marl::dpx_device::ConStateNotConnected); }, "902611"},
      {"cast up alone, pairing time over",
       [&] {
         // Counted before the state is sent, so the wait below sees this state's line and not an
         // older one.
         const int handled = log.Count("CastObserver OnConnectionStateChanged");
         CastState(marl::cast::ConStateConnected);
         // A failed assertion leaves only this lambda; the loop below goes on to its own wait.
         ASSERT_TRUE(WaitUntilUi([&] { return log.Count("CastObserver OnConnectionStateChanged") > handled; }));
         QCoreApplication::processEvents();  // the queued state reaches the page
         // Called directly in place of waiting for the pairing timer; it runs on this thread and
         // has finished when it returns.
         page->SlotPairCodeTimeOutError();
       },
       "902611"},
      {"cast lost (0), no pod", [] { CastState(marl::cast::ConStateNotConnected); }, "902611"},
      {"pod up, cast lost (4)",
       [&] {
         PodState(marl::dpx_device::ConStateConnected);
         // The pod's state must be handled before the cast is lost, or the page would still count
         // the pod as missing and show 902611. One line is enough to wait for, as no earlier event
         // connects a pod.
         ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"UpdataDpxType"}) == 1; }));
         CastState(marl::cast::ConStateNotConnected2);
       },
       "902610"},
      {"pod up, pairing time over", [page] { page->SlotPairCodeTimeOutError(); }, "902610"},
  };

  for (const Event& event : events) {
    SCOPED_TRACE(event.name);
    const int before = warnings();
    event.raise();
    // More than one new warning is accepted; what counts is that this event produced one.
    ASSERT_TRUE(WaitUntilUi([&] { return warnings() > before; }));
    EXPECT_EQ(log.Count("DpxDeviceWindow", {std::string("ShowWarnCode strWarnCode ") + event.code}) > 0, true);
    // The log still holds the codes of earlier events, so it is the label that shows which code is
    // current.
    EXPECT_EQ(WarnCode(page), Shown("main_pannel.Error code: ") + QString::fromLatin1(event.code));
    // (A success on the way shows page 2: the page's own flags are read.)
    EXPECT_TRUE(connecting->isHidden());
    EXPECT_FALSE(warning->isHidden());
    EXPECT_EQ(FindWidget<QWidget>(more, "MoreIconLabel")->property("type").toString(), QStringLiteral("Feedback"));
    EXPECT_FALSE(more->isHidden());
    EXPECT_FALSE(page->IsRippleShown());
    EXPECT_EQ(light->property("type").toString(), QStringLiteral("red"));
  }
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      page, {{"WarnTextlbl", "main_pannel.Connection to host failed"},
             {"WarnTitlelbl", "talk.Please follow the prompts below"}}));

  // The advice: numbered from 1 with the first line only when the room
  // needs no by-pass and the pod is not of the hard-code type.
  struct Row {
    const char* name;
    bool fails, byPass, hardCode;
    bool firstShown;
    const char* type;  // "" unchanged
    int second;
  };
  const Row rows[] = {
      {"answer failed: first line as it was", true, false, false, true, "", 1},
      {"by-pass true", false, true, false, true, "Normal", 2},
      {"by-pass false", false, false, false, false, "ByPass", 1},
      {"answer failed after a hidden first line", true, true, false, false, "ByPass", 1},
      {"by-pass true with a hard-code pod", false, true, true, false, "ByPass", 1},
      {"by-pass true again", false, true, false, true, "Normal", 2},
  };
  // The three lines share one object name; the last argument picks them by position.
  auto* first = FindWidget<zxLabel>(page, "WarnMainTextlbl", 0);
  auto* second = FindWidget<zxLabel>(page, "WarnMainTextlbl", 1);
  auto* third = FindWidget<zxLabel>(page, "WarnMainTextlbl", 2);
  ASSERT_TRUE(first && second && third);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // Released before the slot is called: the script takes the same mutex on its way to the
      // answer, and holding it here would deadlock.
      std::lock_guard lock(answers->mutex);
      answers->byPassFails = row.fails;
      answers->byPass = row.byPass;
      answers->hardCode = row.hardCode;
    }
    const int lines = log.Count("DpxDeviceWindow", {"GetNeedPatentByPass ret"});
    page->SlotPairCodeTimeOutError();
    // Checked without waiting, since the slot runs to its end in the call. A failed answer throws
    // before the line is written, so the count stays the same.
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"GetNeedPatentByPass ret"}), lines + (row.fails ? 0 : 1));
    if (!row.fails) {
      // to_string turns the flags into digits: by-pass true with an ordinary pod reads "ret [1]
      // HardCode[0]".
      EXPECT_EQ(log.Count("DpxDeviceWindow", {"GetNeedPatentByPass ret [" + std::to_string(row.byPass) +
                                                  "] HardCode[" + std::to_string(row.hardCode) + "]"}) > 0,
                true);
    }
    EXPECT_EQ(!first->isHidden(), row.firstShown);
    // An empty type stands for "unchanged" and is not compared.
    if (*row.type) {
      EXPECT_EQ(warning->property("type").toString(), QString::fromLatin1(row.type));
    }
    EXPECT_TRUE(first->text().startsWith(QStringLiteral("1."))) << first->text().toStdString();
    EXPECT_TRUE(second->text().startsWith(QString::number(row.second) + QLatin1Char('.')))
        << second->text().toStdString();
    EXPECT_TRUE(third->text().startsWith(QString::number(row.second + 1) + QLatin1Char('.')))
        << third->text().toStdString();
    if (row.firstShown) SaveScreenshot(page->window(), "PodWarningNormal");
    if (!row.firstShown && !row.fails) SaveScreenshot(page->window(), "PodWarningByPass");
  }
}

// One page per process: a second page would register the adapter twice.
void DpxDeviceWindowTest::RemovePodWhileSharing(bool hardCode) {
  struct Row {
    bool hardCode;
    int stops;  // StopCast calls when the removal is reported
  };
  {
    // A hard-code pod expects no StopCast, any other pod exactly one.
    const Row row{hardCode, hardCode ? 0 : 1};
    beamora::testing::LogCapture frameworkLog;
    UiLogCapture log;
    DpxDeviceWindow* page = OpenPodPage();
    ASSERT_NE(page, nullptr);
    AppFrameWindow* window = AppFrameWindow::Instance();
    DpxInfo pod;
    pod.hardCode = row.hardCode;
    window->SetDpxInfo(pod);
    // Starts from the window's own record, so the fields not set here keep their values. Talk id 7
    // is what StopCast must receive at the end.
    ProjectionInfo sharing = window->GetCastInfo();
    sharing.talkId = 7;
    sharing.sharing = true;
    window->SetCastInfo(sharing);
    window->SetShareCaptureTalkId(7);  // as the panel's capture start

    // An attached pod is not a removal.
    dpx->GetSignals().onDeviceChanged();
    // The page's own presence check can write the same line, hence more than 0 and not exactly 1.
    ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"listDpxDevices size [1]"}) > 0; }));
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"Device Move"}), 0);

    // The main window's quit on the removal is its own matter.
    QObject::disconnect(page, &DpxDeviceWindow::SignalDeviceMove, window, nullptr);
    // -1 means not reported yet; it stays apart from 0, a valid number of stops for the hard-code
    // pod.
    int stopsAtReport = -1;
    bool captureStoppedAtReport = false;
    // Sender and receiver live on the UI thread, so this runs inside the emit and records what had
    // been stopped at that moment. Counting after the wait could not tell a stop before the report
    // from one after it.
    QObject::connect(page, &DpxDeviceWindow::SignalDeviceMove, page, [&] {
      stopsAtReport = CallsOf(cast->Calls(), "StopCast");
      captureStoppedAtReport = frameworkLog.Contains("StopShareCapture");
    });
    // Earlier StopCast calls, if any, are subtracted below.
    const int stopsBefore = CallsOf(cast->Calls(), "StopCast");
    {
      std::lock_guard lock(answers->mutex);
      // The page is told by the signal that follows; changing the answer alone does nothing until
      // the list is read again.
      answers->attached = false;
    }
    dpx->GetSignals().onDeviceChanged();
    ASSERT_TRUE(WaitUntilUi([&] { return stopsAtReport >= 0; }));
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"listDpxDevices size [0]"}), 1);
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"Device Move"}), 1);
    EXPECT_EQ(stopsAtReport - stopsBefore, row.stops);
    EXPECT_EQ(captureStoppedAtReport, !row.hardCode) << frameworkLog.All();
    // The record covers the whole test, so a StopCast for another talk fails here whenever it was
    // made. With a hard-code pod there may be no call to look at.
    for (const auto& call : cast->Calls()) {
      if (call.name != "StopCast") continue;
      EXPECT_EQ(std::any_cast<std::tuple<int>>(call.arguments), std::tuple<int>(7));
    }
  }
}

TEST_F(DpxDeviceWindowTest, PodRemovedWhileSharingStopsTheCastAndCaptureBeforeReporting) {
  RemovePodWhileSharing(false);
}

TEST_F(DpxDeviceWindowTest, HardCodePodRemovedIsOnlyReported) { RemovePodWhileSharing(true); }


// Opens the page in daemon mode, shows that it handles pod events without starting its timers,
// then switches to `next` and expects the normal waiting state.
void DpxDeviceWindowTest::LeaveDaemonMode(DetectWorkMode next) {
  {
    {
      std::lock_guard lock(answers->mutex);
      // Must be set before the page opens: the checks right below expect it to have started
      // without timers or ripple.
      answers->mode = marl::dpx_device::DetectModeDaemon;
    }
    UiLogCapture log;
    DpxDeviceWindow* page = OpenPodPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->GetPairTimer()->isActive());
    EXPECT_FALSE(page->GetCheckTimer()->isActive());
    EXPECT_FALSE(page->IsRippleShown());
    // It listens: the pod's events are handled.
    PodState(marl::dpx_device::ConStateConnected);
    ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"UpdataDpxType"}) == 1; }));
    // In normal mode the same connected state restarts the pairing time with 15 s.
    EXPECT_FALSE(page->GetPairTimer()->isActive()) << "no pairing time in daemon mode";

    // Collects the modes the page reports. A repeated daemon mode is reported as well, so the
    // first entry is daemon and the second is `next`.
    std::vector<DetectWorkMode> modes;
    QObject::connect(page, &DpxDeviceWindow::SignalDetectWorkModeChanged, page,
                     [&modes](DetectWorkMode mode) { modes.push_back(mode); });
    // Daemon again starts nothing.
    dpx->GetSignals().onDetectWorkModeChanged(marl::dpx_device::DetectModeDaemon);
    ASSERT_TRUE(WaitUntilUi([&] { return modes.size() == 1; }));
    EXPECT_FALSE(page->GetPairTimer()->isActive());
    dpx->GetSignals().onDetectWorkModeChanged(next);
    ASSERT_TRUE(WaitUntilUi([&] { return modes.size() == 2; }));
    EXPECT_EQ(modes.at(1), next);
    EXPECT_EQ(log.Count("DpxDeviceWindow", {"SlotDetectWorkModeChanged mode:" + std::to_string(next)}), 1);
    EXPECT_TRUE(page->GetPairTimer()->isActive());
    // The full 20 s, although a pod connected earlier: leaving daemon mode starts the waiting from
    // the beginning.
    EXPECT_EQ(page->GetPairTimer()->interval(), 20000);
    EXPECT_TRUE(page->GetCheckTimer()->isActive());
    EXPECT_EQ(page->GetCheckTimer()->interval(), 3000);
    EXPECT_TRUE(page->IsRippleShown());
  }
}

TEST_F(DpxDeviceWindowTest, DaemonModeListensUntilTheModeTurnsNormal) { LeaveDaemonMode(marl::dpx_device::DetectModeNormal); }

// Mode three ends the daemon state in the same way as the normal mode.
TEST_F(DpxDeviceWindowTest, DaemonModeListensUntilModeThree) { LeaveDaemonMode(marl::dpx_device::DetectModeNormalDp); }


// After the quit signal the page must no longer react to the pod, the cast or the Wi-Fi request.
// The test first shows that events do arrive, so the silence afterwards means something.
TEST_F(DpxDeviceWindowTest, QuitLetsTheObserversGo) {
  UiLogCapture log;
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetWifiCallBack(), nullptr);
  // The pod's site name and the room's host information reach the main window as one signal.
  QSignalSpy hostInfo(page, &DpxDeviceWindow::SignalHostInfoChanged);
  dpx->GetSignals().onHostSiteNameChanged();
  std::thread([] { CastObserver::GetInstance()->onHostInfoChanged(); }).join();
  // One from the pod module and one from the cast observer; the count stays at 2 for the rest of
  // the test.
  ASSERT_TRUE(WaitUntilUi([&] { return hostInfo.count() == 2; }));
  // Becomes null by itself when the object is deleted. The page drops its pointer at once, while
  // the deletion may need the event loop, hence the wait.
  QPointer<QObject> callback(page->GetWifiCallBack());
  emit AppFrameWindow::Instance()->SignalTryQuitApp();
  EXPECT_EQ(page->GetWifiCallBack(), nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return callback.isNull(); }));
  // Each source is raised once more after the quit. The observers are called directly, so a
  // registration left behind would reach the page.
  PodState(marl::dpx_device::ConStateNotConnected);
  CastState(marl::cast::ConStateNotConnected);
  dpx->GetSignals().onDeviceChanged();
  CastConnectObserver::GetInstance()->onRequestConnectionWifiInfo({"Room", "pw", false});
  dpx->GetSignals().onHostSiteNameChanged();
  // The log was opened before the page, so a line written by the page at any time in this test
  // would count too. The signal count must stay at the 2 from before the quit.
  EXPECT_TRUE(StaysFalseUi([&] { return log.Count("DpxDeviceWindow", {}) > 0 || hostInfo.count() > 2; }, 300ms));
}

// Sends a request whose network name cannot be used, drives the probe's waiting time by hand, and
// checks the result given to the cast connection, the warning, and that the password is in neither
// log.
TEST_F(DpxDeviceWindowTest, WifiRequestIsJoinedOffTheUiThreadAndItsResultReported) {
  UiLogCapture log;
  beamora::testing::LogCapture frameworkLog;
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->GetPairTimer()->isActive());
  // Gives the reported results in call order from the start of the test, so later checks expect
  // the earlier ones too.
  const auto results = [&] {
    std::vector<bool> out;
    for (const auto& call : castConnect->Calls()) {
      if (call.name == "SetWifiConnectResult") out.push_back(std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments)));
    }
    return out;
  };
  // Replaces real time for waits that go through the framework's clock; the page's Qt timers keep
  // running on real time.
  marl::base::threading::FakeClock clock;
  // A network name that is not UTF-8 joins nothing; the probe still decides.
  std::thread([] {
    // The byte 0xff occurs in no valid UTF-8 text, so the name cannot be converted.
    CastConnectObserver::GetInstance()->onRequestConnectionWifiInfo({"Caf\xff", "pw-secret-5", true});
  }).join();
  // The pending wait matters: time moved before the probe has begun to wait would not count for
  // it, and the result would not come.
  ASSERT_TRUE(WaitUntilUi([&] { return log.Contains("WlanConnect ret [0]") && clock.PendingWaits() > 0; }));
  EXPECT_FALSE(page->GetPairTimer()->isActive()) << "the request stops the pairing time";
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"the network's texts are not UTF-8"}), 1);
  EXPECT_EQ(log.Count("WifiHelper", {"no usable SSID"}), 1);
  clock.Advance(std::chrono::milliseconds(5000));
  // Exactly one false: a second report would make the lists differ.
  ASSERT_TRUE(WaitUntilUi([&] { return results() == std::vector<bool>{false}; }));
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"ShowWarnCode strWarnCode 902611"}), 1);
  EXPECT_FALSE(FindWidget<QWidget>(page, "WarningWidget")->isHidden());
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("pw-secret-5"), std::string::npos) << line.text;
  EXPECT_EQ(frameworkLog.All().find("pw-secret-5"), std::string::npos);

  // A joined network starts the pairing time again.
  page->SlotWifiConnectFinish(true);
  EXPECT_TRUE(page->GetPairTimer()->isActive());
  EXPECT_EQ(page->GetPairTimer()->interval(), 20000);
  ASSERT_TRUE(WaitUntilUi([&] { return results() == std::vector<bool>{false, true}; }));
}

// Uses the real pairing timer from start to end, with the pod attached but never connected, so the
// code is the one for a missing pod.
TEST_F(DpxDeviceWindowTest, SlowNothingConnectedWarnsAfterTwentySeconds) {
  UiLogCapture log;
  QElapsedTimer clock;
  // Started before the page opens, so the measured time includes the opening and cannot be shorter
  // than the timer's run. The limit of 19000 is 20000 less 5 %.
  clock.start();
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"ShowWarnCode strWarnCode 902611"}) == 1; }, 40s));
  // A coarse timer may end up to 5 % early.
  EXPECT_GE(clock.elapsed(), 19000);
  EXPECT_FALSE(page->GetPairTimer()->isActive());
  SaveScreenshot(page->window(), "PodTimeOut");
}

TEST_F(DpxDeviceWindowTest, SlowThePodAloneWarnsFifteenSecondsAfterItCame) {
  UiLogCapture log;
  DpxDeviceWindow* page = OpenPodPage();
  ASSERT_NE(page, nullptr);
  PodState(marl::dpx_device::ConStateConnected);
  // The timer has already been restarted when the clock below starts, so the clock sees slightly
  // less than its full run.
  ASSERT_TRUE(WaitUntilUi([&] { return page->GetPairTimer()->interval() == 15000; }));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("DpxDeviceWindow", {"ShowWarnCode strWarnCode 902610"}) == 1; }, 30s));
  // 15000 less 5 % is 14250; the remaining 250 ms allow for the clock's later start.
  EXPECT_GE(clock.elapsed(), 14000);
  // The 15 s replace the first pairing time instead of running beside it, so there is a single
  // warning.
  EXPECT_EQ(log.Count("DpxDeviceWindow", {"ShowWarnCode"}), 1);
}

}  // namespace
