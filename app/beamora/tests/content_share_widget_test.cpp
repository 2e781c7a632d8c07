// The share panel inside the real main window on a private X server, against
// recording cast, video, touch-control, virtual-display and BYOD modules: the
// cast events reach it through the real observer adapters, and each sequence
// of clicks and events gives its library calls in order, its flags and its
// signals. Also the size hint, the capture parameters and the driver prompts.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "beamora/testing/video_fake.h"
#include "projection/cast_observer.h"
#include "projection/virtual_display_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "main_window/app_frame_window.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/content_share_select_box.h"
#include "projection/content_share_widget.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "projection/projection_widget.h"
#include "projection_page_test.h"
#include "share_preview_guard.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::CloseNotice;
using beamora::testing::FindWidget;
using beamora::testing::OpenDialogOf;
using beamora::testing::OpenDialogsOf;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;
using marl::cast::CastState;

// Handles that the stubbed source functions give out. The screenIndex stub in SetUp maps kDisplay
// to screen 0 and answers -1 for other handles, so the two windows belong to no screen index.
constexpr long long kDisplay = 11;
constexpr long long kWindowA = 0x400001;
constexpr long long kWindowB = 0x400002;

ShareSourceInfo Source(long long handle, int type, const QString& name = {}) {
  ShareSourceInfo s;
  s.handle = handle;
  s.type = type;
  s.name = name;
  return s;
}

// The calls of the recording modules that carry the share, in the order
// they were made across modules.
class CallLog {
 public:
  // Locked because the scripts of the fakes call this from whichever thread makes the library
  // call, the logic executor's work included.
  void Add(std::string name) {
    std::lock_guard lock(m_mutex);
    m_names.push_back(std::move(name));
  }
  // The calls made so far, those the panel queued on the logic executor
  // (its stops) included.
  std::vector<std::string> Take() {
    // Drains before taking the lock: the queued work records its calls through Add, which needs
    // the same non-recursive mutex, so draining with the lock held could never finish.
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    std::lock_guard lock(m_mutex);
    // Leaves the log empty, so each Take returns what was called since the last one. Tests also
    // use a bare Take to throw away the calls of their preparation.
    return std::exchange(m_names, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_names;
};

// What the recording cast module answers.
struct CastAnswers {
  // The answer to SetCastVideoInfo. With false the panel gives up before StartCast and has no
  // pending talk.
  std::atomic<bool> videoInfoAccepted{true};
  // The id StartCast returns. The panel holds it as its pending talk, and capture requests must
  // name the same id to be followed.
  std::atomic<int> nextTalkId{7};
  std::atomic<int> stateCode{0};  // 0: answered; else thrown with this code
  std::atomic<int> state{marl::cast::CastStateStart};
  // The id inside the cast state info, separate from nextTalkId, so a test can let the room report
  // a talk other than the one StartCast returned.
  std::atomic<int> castId{7};
  std::atomic<bool> driverInstalled{false};
  // Makes the installation call throw after it has been recorded, so it still counts as made.
  std::atomic<bool> installCallFails{false};

  // Repeats the initial values above by hand. A new field needs a line here too, or a value set by
  // one table row carries over to the next.
  void Reset() {
    videoInfoAccepted = true;
    nextTalkId = 7;
    stateCode = 0;
    state = marl::cast::CastStateStart;
    castId = 7;
    driverInstalled = false;
    installCallFails = false;
  }
};

// Builds the complete main window on fake modules for each test. A test steers the fakes through
// answers, acts with Click, Raise or RaiseDisplay, and reads the resulting library calls from log.
// Both objects are shared with the scripts, so changes to answers take effect at the next call.
class ContentShareWidgetTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Points the session bus at a socket that does not exist, so the code under test cannot reach
    // the bus of the desktop the tests run on. TearDown removes the variable again.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    ShareSourceFunctions functions;
    // Answers in two modes. For hardCode it gives just the mirror and extend entries, both with
    // handle 0; otherwise it gives the display and the window entries as asked for, four in all
    // when both are wanted.
    functions.sourceList = [](std::vector<ShareSourceInfo>& list, bool screens, bool, bool windows, bool hardCode,
                              int& count) {
      if (hardCode) {
        list.push_back(Source(0, 7, QStringLiteral("mirror")));
        list.push_back(Source(0, 6, QStringLiteral("extend")));
        return true;
      }
      if (screens) {
        list.push_back(Source(kDisplay, 1, QStringLiteral("display")));
        count = 1;
      }
      if (windows) {
        list.push_back(Source(0, 8, zxTranslateMgr::GetInstance()->GetTranslateSource("talk.Application window")));
        list.push_back(Source(kWindowA, 2, QStringLiteral("a")));
        list.push_back(Source(kWindowB, 2, QStringLiteral("b")));
      }
      return true;
    };
    functions.screenCount = [] { return 1; };
    functions.screenIndex = [](long long h) { return h == kDisplay ? 0 : -1; };
    functions.preview = [](const SharePreviewTaskParam&) { return SharePreviewTaskResult{}; };
    m_guard = std::make_unique<SharePreviewGuard>(functions);

    // Holds its own shared pointer to the log, so a script that is still referenced by a module
    // can record without depending on the fixture's lifetime.
    auto record = [log = log](const char* module, const std::string& name) { log->Add(std::string(module) + name); };
    cast->SetScript([record, a = answers](const marl::cast::test::FakeCast::Call& call) -> std::any {
      // Recorded before the answer is chosen, so a GetCastStateInfo that throws still appears in
      // the log. The row without a cast state relies on this.
      record("cast.", call.name);
      if (call.name == "SetCastVideoInfo") return a->videoInfoAccepted.load();
      if (call.name == "StartCast") return a->nextTalkId.load();
      if (call.name == "GetCastStateInfo") {
        if (a->stateCode != 0) throw marl::base::exception::MarlException("no state", a->stateCode);
        return marl::cast::CastStateInfo{true, static_cast<CastState>(a->state.load()), a->castId.load()};
      }
      if (call.name == "GetConnectionState") return marl::cast::ConnectionState{};
      return {};
    });
    video->SetScript([record](const marl::video::test::FakeVideo::Call& call) -> std::any {
      // Just the two capture calls are recorded; other video calls of the window would otherwise
      // turn up in the expected lists.
      if (call.name == "StartShareCapture" || call.name == "StopShareCapture") record("video.", call.name);
      return {};
    });
    touch->SetScript([record](const marl::touch_control::test::FakeTouchControl::Call& call) -> std::any {
      record("touch.", call.name);
      return {};
    });
    display->SetScript([record, a = answers](const marl::virtual_display::test::FakeVirtualDisplay::Call& call)
                           -> std::any {
      // Answered without a record, so a question about the driver leaves no trace and an empty log
      // still means that nothing was started.
      if (call.name == "GetVirtualDisplayDriverInstalled") return a->driverInstalled.load();
      if (call.name == "SetVirtualDisplayDriverInstall") {
        record("display.", call.name);
        if (a->installCallFails) throw marl::base::exception::MarlException("installer not started", 902001);
        return true;
      }
      if (call.name == "SetDisplayLayoutMode") record("display.", call.name);
      return {};
    });
    byod->SetScript([](const beamora::testing::FakeByod::Call& call) -> std::any {
      if (call.name == "GetByodType") return marl::byod::ByodChannelType{};
      return {};
    });
    // Filed before the start, so the libraries' own modules of these kinds
    // are not made.
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // Each fake is filed under the typeid of its interface, not of its own class, because the
    // interface type is the key of the entry.
    modules->Add(typeid(marl::cast::Cast), cast);
    modules->Add(typeid(marl::video::Video), video);
    modules->Add(typeid(marl::touch_control::TouchControl), touch);
    modules->Add(typeid(marl::virtual_display::VirtualDisplay), display);
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    ASSERT_TRUE(framework.Start());
    auto* env = PublicEnv::Instance();
    env->SetProfile(QStringLiteral("cast.device_pairing.enable"), false);
    env->SetProfile(QStringLiteral("general.enable_sdk"), true);  // no tray, no agreement check

    createAppFrameWindow();
    initAppFrameWindow(true);
    window = AppFrameWindow::Instance();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
    ConnectRecord connected;
    connected.connected = true;
    window->SetConnectInfo(connected);
    window->ChangeMainWidgetShow(2);
    panel = window->GetProjectionWidget()->GetContentShareWidget();
    ASSERT_NE(panel, nullptr);
    box = panel->GetContentShareSelectBox();
    // Four entries are the display, the type 8 entry with handle 0 and the two windows. Once they
    // are there, a test can select by handle straight away.
    ASSERT_TRUE(WaitUntilUi([&] { return box->GetSourceList().size() == 4; }));
    // Drops the calls made while the window came up, so the first Take of a test holds its own
    // calls.
    log->Take();
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    // SetUp can stop at a failed assertion before the window is made, and the test framework runs
    // TearDown even then.
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    // The driver test sets this to 1 and 0; putting -1 back keeps either value from reaching the
    // next test.
    SetRunningAsRootForTest(-1);
    EXPECT_TRUE(m_guard->Finish());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // A cast event as the framework's callback executor raises it; handled
  // once this returns.
  static void Raise(const std::function<void(CastObserver&)>& event) {
    // The event is raised on a foreign thread, so what it passes to the interface thread waits in
    // Qt's event queue. The join makes sure it has been posted, and sendPostedEvents then delivers
    // it here. Flushing without the join could come too early and miss it.
    std::thread([&] { event(*CastObserver::GetInstance()); }).join();
    QCoreApplication::sendPostedEvents();
  }
  static void RaiseDisplay(const std::function<void(VirtualDisplayObserver&)>& event) {
    // Same order as in Raise: join first, then flush, so callers may check the panel's state on
    // the next line.
    std::thread([&] { event(*VirtualDisplayObserver::GetInstance()); }).join();
    QCoreApplication::sendPostedEvents();
  }
  int InstallCalls() const {
    // Counts over the fake's own call history, which CallLog::Take does not clear. The number
    // therefore grows through a test, and callers compare it with an earlier count.
    int n = 0;
    for (const auto& call : display->Calls()) n += call.name == "SetVirtualDisplayDriverInstall";
    return n;
  }
  // Starts the installation and waits until the module has the call.
  void Install() {
    // The call reaches the module some time after the panel is asked, hence the wait for one more
    // than before.
    const int before = InstallCalls();
    panel->StartVirtualDisplayDriverInstall();
    EXPECT_TRUE(WaitUntilUi([&] { return InstallCalls() == before + 1; }));
    log->Take();
  }
  void Select(long long handle) { ASSERT_TRUE(box->SelectSource(handle)); }
  void Click() {
    auto* start = FindWidget<zxPushButton>(panel, "StartShare");
    ASSERT_NE(start, nullptr);
    // The main window hides while a share runs.
    if (start->isVisible()) {
      QTest::mouseClick(start, Qt::LeftButton);
    } else {
      // A simulated mouse press needs a button that is shown; click() triggers the hidden one
      // directly.
      start->click();
    }
  }
  // Start button, the room's start and its capture request for talk 7.
  void ShareWindowA() {
    Select(kWindowA);
    Click();
    Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateStart); });
    // Talk 7 is what StartCast returns by default. If a test changes nextTalkId first, this
    // request names a different talk and is ignored, and the assertion below fails.
    Raise([](CastObserver& o) { o.onCastStartVideoCapture(7); });
    ASSERT_TRUE(panel->IsSharing());
  }

  // Members are destroyed in reverse order of declaration, so the profile goes last, after the
  // framework.
  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  std::unique_ptr<SharePreviewGuard> m_guard;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<CastAnswers> answers = std::make_shared<CastAnswers>();
  std::shared_ptr<marl::cast::test::FakeCast> cast = std::make_shared<marl::cast::test::FakeCast>();
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::shared_ptr<marl::touch_control::test::FakeTouchControl> touch =
      std::make_shared<marl::touch_control::test::FakeTouchControl>();
  std::shared_ptr<marl::virtual_display::test::FakeVirtualDisplay> display =
      std::make_shared<marl::virtual_display::test::FakeVirtualDisplay>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
  // Borrowed pointers into the main window, set by SetUp. They must not be used once TearDown has
  // destroyed that window.
  AppFrameWindow* window = nullptr;
  ContentShareWidget* panel = nullptr;
  ContentShareSelectBox* box = nullptr;
};

using Calls = std::vector<std::string>;
// One accepted press of the start button outside hard-code mode: the video parameters go first,
// and the talk is started if they are accepted. Sharing begins later, with the capture request.
const Calls kStartCast{"cast.SetCastVideoInfo", "cast.StartCast"};
// One capture start. It opens with a stop even when no capture runs yet, so the same list fits a
// first start and a switch to another source.
const Calls kCapture{"video.StopShareCapture", "cast.SetEnableCastVoice", "touch.SetCaptureTargetInfo",
                     "video.StartShareCapture"};

// Puts the lists end to end in the given order: kStartCast with 2 names and kCapture with 4 give a
// list of 6.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Runs each row on the same window: prepare, forget the calls so far, act, then compare the calls
// in order, the flags and the signal counts. The rows depend on the clean-up at the end of the
// loop, so each of them starts from an idle panel.
TEST_F(ContentShareWidgetTest, EventSequencesGiveTheirCallsFlagsAndSignals) {
  using T = ContentShareWidgetTest;
  auto start = [](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateStart); };
  struct Row {
    const char* name;
    std::function<void(T&)> prepare;  // before the calls are recorded
    std::function<void(T&)> act;
    Calls calls;
    bool sharing;
    // The talk whose capture request is awaited, or -1. After a restart or a reconnect it can hold
    // an id while sharing is true, so the two columns are independent.
    int pendingTalkId;
    // Signals sent during act; the start made by prepare does not count.
    int starts;
    int stops;
  };
  const Row rows[] = {
      {"start: cast, room's start, capture request", nullptr, [](T& t) { t.ShareWindowA(); },
       Join({kStartCast, {"cast.GetCastStateInfo", "cast.SetEnableCastVoice"}, kCapture}), true, -1, 1, 0},
      {"capture request before the room's start", nullptr,
       [start](T& t) {
         t.Select(kWindowA);
         t.Click();
         // The capture does not wait for the room's start. That event, coming second, still adds
         // the state query and the voice setting, so the calls are those of the row above in
         // another order.
         Raise([](CastObserver& o) { o.onCastStartVideoCapture(7); });
         Raise(start);
       },
       Join({kStartCast, kCapture, {"cast.GetCastStateInfo", "cast.SetEnableCastVoice"}}), true, -1, 1, 0},
      {"second start before the room answers", nullptr,
       [](T& t) {
         t.Click();
         // The first press left talk 7 pending, so this one makes no library call. The loop below
         // also expects exactly one log line about the ignored press.
         t.Click();
       },
       kStartCast, false, 7, 0, 0},
      {"start on the source being shared", [](T& t) { t.ShareWindowA(); }, [](T& t) { t.Click(); }, {}, true, -1, 1,
       0},
      {"switch keeps the talk and stops the old capture first", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         // While sharing, a press on another source asks for the cast state instead of starting a
         // cast. The stop that opens kCapture ends the capture of window A before that of window B
         // begins.
         t.Select(kWindowB);
         t.Click();
       },
       Join({{"cast.GetCastStateInfo"}, kCapture}), true, -1, 1, 0},
      {"switch without a cast state changes nothing", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         // The state query now throws, and the switch ends there: window A stays shared, and
         // neither a capture call nor a start signal follows.
         t.answers->stateCode = 902007;
         t.Select(kWindowB);
         t.Click();
       },
       {"cast.GetCastStateInfo"}, true, -1, 0, 0},
      {"waiting for restart, then start anew", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateWaitResStart); });
         EXPECT_TRUE(t.panel->IsWaitingForRestart());
         EXPECT_EQ(t.panel->PendingTalkId(), 7);
         // A new id shows which talk ends up pending. The press first ends the waiting talk with
         // StopCast2 and then starts talk 8; sharing stays false until a capture request for 8
         // arrives.
         t.answers->nextTalkId = 8;
         t.Click();
       },
       Join({{"cast.StopCast2"}, kStartCast}), false, 8, 0, 0},
      {"rejected, then start again", nullptr,
       [](T& t) {
         t.Click();
         Raise([](CastObserver& o) { o.onCastReject(7); });
         // The reject has to clear the pending id, or the next press would be ignored like the
         // second press further up.
         EXPECT_EQ(t.panel->PendingTalkId(), -1);
         t.Click();
       },
       Join({kStartCast, kStartCast}), false, 7, 0, 0},
      {"capture request for another talk", nullptr,
       [](T& t) {
         t.Click();
         // Talk 9 does not match the pending 7, so no capture starts and 7 goes on waiting.
         Raise([](CastObserver& o) { o.onCastStartVideoCapture(9); });
       },
       kStartCast, false, 7, 0, 0},
      {"restart requested by the cast", [](T& t) { t.ShareWindowA(); },
       [](T&) { Raise([](CastObserver& o) { o.onCastRestartVideoCapture(7); }); },
       Join({{"cast.GetCastStateInfo"}, kCapture}), true, 7, 0, 0},
      {"restart of a newer talk updates the record", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         // The state info and the event both name talk 12 while the record still holds 7; the
         // record has to follow.
         t.answers->castId = 12;
         Raise([](CastObserver& o) { o.onCastRestartVideoCapture(12); });
         EXPECT_EQ(t.window->GetCastInfo().talkId, 12);
       },
       Join({{"cast.GetCastStateInfo"}, kCapture}), true, 12, 0, 0},
      {"stop from the room", [](T& t) { t.ShareWindowA(); },
       [](T&) {
         // Here the room ends the share, so the panel makes no library call of its own, and the
         // two events together give one stop signal. When the pod button goes off, the panel stops
         // the capture and the cast itself.
         Raise([](CastObserver& o) { o.onCastStopVideoCapture(7); });
         Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateIdle); });
       },
       {}, false, -1, 0, 1},
      {"idle while not sharing", nullptr,
       [](T&) { Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateIdle); }); }, {}, false, -1, 0,
       0},
      {"pod button on", nullptr, [](T&) { Raise([](CastObserver& o) { o.onCastActionRequest(true); }); }, kStartCast,
       false, 7, 0, 0},
      {"pod button off", [](T& t) { t.ShareWindowA(); },
       [](T&) { Raise([](CastObserver& o) { o.onCastActionRequest(false); }); },
       {"video.StopShareCapture", "cast.StopCast"}, false, -1, 0, 1},
      {"pod button off before the room's start: no capture to stop", [](T& t) { t.Click(); },
       [](T&) { Raise([](CastObserver& o) { o.onCastActionRequest(false); }); }, {"cast.StopCast"}, false, -1, 0, 1},
      {"reconnect during a share keeps it, the room's request starts it again", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         // An idle state normally ends a share, but not during a reconnect. The later request from
         // the room casts the remembered source again, which is why talk 7 is pending although
         // sharing never turned false.
         t.panel->SetReconnectState(true);
         EXPECT_FALSE(FindWidget<zxPushButton>(t.panel, "StartShare")->isEnabled());
         Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateIdle); });
         EXPECT_TRUE(t.panel->IsSharing());
         t.panel->SetReconnectState(false);
         EXPECT_TRUE(FindWidget<zxPushButton>(t.panel, "StartShare")->isEnabled());
         Raise([](CastObserver& o) { o.onCastRequest(); });
         EXPECT_EQ(t.panel->SharedSource().handle, kWindowA);
       },
       kStartCast, true, 7, 0, 0},
      {"reconnect without a share", nullptr,
       [](T& t) {
         // Reconnecting is reported twice on purpose. With no share to bring back, the room's
         // request afterwards starts nothing.
         t.panel->SetReconnectState(true);
         t.panel->SetReconnectState(true);
         EXPECT_FALSE(FindWidget<zxPushButton>(t.panel, "StartShare")->isEnabled());
         t.panel->SetReconnectState(false);
         Raise([](CastObserver& o) { o.onCastRequest(); });
       },
       {}, false, -1, 0, 0},
      {"UI-SDK: switch while idle, start while idle", nullptr,
       [](T& t) {
         // A switch needs a running share and a start needs an idle panel. The refused call
         // returns false and leaves no library call behind.
         EXPECT_FALSE(t.panel->SwitchShareIfSharing());
         EXPECT_TRUE(t.panel->StartShareIfIdle());
       },
       kStartCast, false, 7, 0, 0},
      {"UI-SDK: start while sharing, switch while sharing", [](T& t) { t.ShareWindowA(); },
       [](T& t) {
         // The refused start adds nothing to the log, so the expected calls are those of the
         // switch alone.
         EXPECT_FALSE(t.panel->StartShareIfIdle());
         t.Select(kWindowB);
         EXPECT_TRUE(t.panel->SwitchShareIfSharing());
       },
       Join({{"cast.GetCastStateInfo"}, kCapture}), true, -1, 1, 0},
      {"video parameters refused", nullptr,
       [](T& t) {
         // A refusal ends the attempt before StartCast, so there is no talk id to keep and the
         // pending id stays -1.
         t.answers->videoInfoAccepted = false;
         t.Click();
       },
       {"cast.SetCastVideoInfo"}, false, -1, 0, 0},
      {"after quit events are dropped", nullptr,
       [](T& t) {
         t.Click();
         // From here on neither event may reach the capture: talk 7 stays pending and the calls
         // end with the cast start.
         t.panel->SlotTryQuitApp();
         Raise([](CastObserver& o) { o.onCastStartVideoCapture(7); });
         Raise([](CastObserver& o) { o.onCastStateChanged(marl::cast::CastStateStart); });
       },
       kStartCast, false, 7, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    beamora::testing::UiLogCapture uiLog;
    if (row.prepare) row.prepare(*this);
    log->Take();
    // Both spies are made after prepare has run, so its signals are not counted.
    QSignalSpy started(panel, &ContentShareWidget::SignalStartShare);
    QSignalSpy stopped(panel, &ContentShareWidget::SignalStopShare);
    row.act(*this);
    // Compared first because Take drains the logic executor, where the panel's stops are queued.
    EXPECT_EQ(log->Take(), row.calls);
    EXPECT_EQ(panel->IsSharing(), row.sharing);
    EXPECT_EQ(panel->PendingTalkId(), row.pendingTalkId);
    EXPECT_EQ(started.count(), row.starts);
    EXPECT_EQ(stopped.count(), row.stops);
    if (std::string(row.name) == "second start before the room answers") {
      EXPECT_EQ(uiLog.CountExact(4, "ContentShareWidget", "StartBtnClicked ignore, m_nTalkId >=0"), 1);
    }
    // Back to a fresh panel for the next row.
    answers->Reset();
    // The main window keeps its own cast record and capture talk id, which outlive the panel's
    // state, so they are reset as well. Library calls made by this clean-up are dropped by the
    // Take of the next row.
    ProjectionInfo none;
    window->SetCastInfo(none);
    window->SetShareCaptureTalkId(-1);
    panel->Clear(true);
  }
}

TEST_F(ContentShareWidgetTest, CaptureParametersAndSharedRecordFollowTheSource) {
  // Set before the share starts, and different from the fallback of 30, so a 25 further down can
  // only come from the profile.
  PublicEnv::Instance()->SetProfile(QStringLiteral("video.capture_fps"), 25);
  struct Row {
    long long handle;
    bool desktop;
    bool captureDelay;
  };
  // The record's talk id, handle and sharing flag reach the main window.
  ShareWindowA();
  EXPECT_EQ(window->GetCastInfo().handle, kWindowA);
  EXPECT_EQ(window->GetCastInfo().talkId, 7);
  EXPECT_TRUE(window->GetCastInfo().sharing);
  // Kept in a named copy because last refers to an element of it.
  const auto video_calls = video->Calls();
  const auto& last = video_calls.back();
  ASSERT_EQ(last.name, "StartShareCapture");
  // any_cast needs exactly the tuple type the fake stored and throws on any other, so a change to
  // the call's parameters must be repeated here.
  const auto [talk, shared] = std::any_cast<std::tuple<int, marl::video::ShareWindow>>(last.arguments);
  EXPECT_EQ(talk, 7);
  EXPECT_EQ(shared.handle, kWindowA);
  EXPECT_EQ(shared.maxSampleRate, 25);
  EXPECT_TRUE(shared.captureDelay);
  EXPECT_TRUE(shared.isMonitorFilterSelfProcess);
  EXPECT_FALSE(shared.excludeAppWindow);
  EXPECT_FALSE(shared.singleWindowShare);
  EXPECT_GT(shared.screenWidth, 0);
  // SetCaptureTargetInfo is the one touch call in a capture start, so the last call is the one for
  // window A.
  const auto [touchTalk, touchHandle, desktop] =
      std::any_cast<std::tuple<int, long long, bool>>(touch->LastCall().arguments);
  EXPECT_EQ(touchTalk, 7);
  EXPECT_EQ(touchHandle, kWindowA);
  EXPECT_FALSE(desktop);
  const auto castCalls = cast->Calls();
  const auto it = std::find_if(castCalls.begin(), castCalls.end(),
                               [](const auto& c) { return c.name == "SetCastVideoInfo"; });
  ASSERT_NE(it, castCalls.end());
  const auto [videoInfo] = std::any_cast<std::tuple<marl::cast::VideoCastInfo>>(it->arguments);
  EXPECT_EQ(videoInfo.width, 1920);
  EXPECT_EQ(videoInfo.height, 1080);
  EXPECT_EQ(videoInfo.framesPerSecond, 25);
  EXPECT_EQ(videoInfo.colorSpace, "bt709_limit");

  // Kinds 1, 2 and 6: desktop flag and capture delay.
  const struct {
    int kind;
    bool desktop, delay;
  } kinds[] = {{1, true, false}, {2, false, true}, {6, false, false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    // The handle stays the same, so the kind alone decides: kind 2 gets a capture delay, kinds 1
    // and 6 do not.
    ShareWindowRecord record = panel->GetShareFullData(Source(kDisplay, k.kind));
    EXPECT_EQ(record.frameRate, 25);
    EXPECT_EQ(ContentShareWidget::MakeShareWindow(record).captureDelay, k.delay);
  }
  EXPECT_EQ(panel->GetShareFullData(Source(0, 6)).screenWidth, 0);
  // A frame rate below 1 reads as 30; any rate above is taken as it stands.
  const std::pair<int, int> rates[] = {{0, 30}, {-5, 30}, {1, 1}, {120, 120}};
  for (const auto& [stored, taken] : rates) {
    PublicEnv::Instance()->SetProfile(QStringLiteral("video.capture_fps"), stored);
    EXPECT_EQ(panel->GetShareFullData(Source(kDisplay, 1)).frameRate, taken) << stored;
  }
  PublicEnv::Instance()->SetProfile(QStringLiteral("cast.share_app_windows.enable"), false);
  EXPECT_TRUE(ContentShareWidget::MakeShareWindow(panel->GetShareFullData(Source(kDisplay, 1))).excludeAppWindow);

  // The display's capture target is the whole desktop.
  Select(kDisplay);
  // Window A is still shared, so this press is a switch. It sets the touch target at once, with no
  // cast event to raise first.
  Click();
  const auto [t2, h2, d2] = std::any_cast<std::tuple<int, long long, bool>>(touch->LastCall().arguments);
  EXPECT_EQ(h2, kDisplay);
  EXPECT_TRUE(d2);
}

// In these rows a maximum above 1920x1080 holds when the display is at least that large: 2560x1440
// stands on a 2560x1600 display, while 3840x2160 on 1366x768 falls back to 1920x1080, not to the
// display's size. The function is static, so the test needs no window.
TEST(ContentShareSizeHint, ConfiguredMaximumAndDisplaySize) {
  // Text that is not two positive numbers joined by a lower-case x, such as 1280X720, 1280x or
  // -5x-5, gives 1920x1080. A display size of 0 by 0 leaves a valid 1280x720 as it is.
  const struct {
    const char* maximum;
    int dw, dh;
    int w, h;
  } rows[] = {
      {"1920x1080", 0, 0, 1920, 1080},       {"1280x720", 3840, 2160, 1280, 720},
      {"1280x720", 0, 0, 1280, 720},         {"3840x2160", 3840, 2160, 3840, 2160},
      {"1920x1080", 2560, 1440, 1920, 1080}, {"3840x2160", 1366, 768, 1920, 1080},
      {"1280X720", 0, 0, 1920, 1080},        {"1280x", 0, 0, 1920, 1080},
      {"1280", 0, 0, 1920, 1080},            {"-5x-5", 0, 0, 1920, 1080},
      {"0x0", 0, 0, 1920, 1080},             {"2560x1440", 2560, 1600, 2560, 1440},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.maximum);
    EXPECT_EQ(ContentShareWidget::DisplaySizeHint(QString::fromUtf8(row.maximum), row.dw, row.dh),
              QSize(row.w, row.h));
  }
}

TEST_F(ContentShareWidgetTest, PodHardCodeChoosesTheLayoutAndTalkZeroStaysUnshared) {
  // Idle before the pod record arrives: it initialises the page again.
  answers->state = marl::cast::CastStateIdle;
  DpxInfo pod;
  pod.hardCode = true;
  window->SetDpxInfo(pod);
  window->ChangeMainWidgetShow(0);
  // Leaving the page and coming back brings up the hard-code list, which has two entries instead
  // of four.
  window->ChangeMainWidgetShow(2);
  ASSERT_TRUE(WaitUntilUi([&] { return box->GetSourceList().size() == 2; }));
  log->Take();
  ASSERT_TRUE(box->SelectVirtualDisplay());
  // Zero is a valid talk id and is kept as pending, but a capture request for it makes no calls,
  // unlike one for talk 7.
  answers->nextTalkId = 0;
  Click();
  // In hard-code mode the display layout is set before the cast starts, and no video parameters
  // are sent.
  EXPECT_EQ(log->Take(), Calls({"display.SetDisplayLayoutMode", "cast.StartCast"}));
  const auto [mode] = std::any_cast<std::tuple<marl::virtual_display::DisplayLayoutMode>>(display->LastCall().arguments);
  EXPECT_EQ(mode, marl::virtual_display::Extend);
  EXPECT_EQ(panel->PendingTalkId(), 0);
  Raise([](CastObserver& o) { o.onCastStartVideoCapture(0); });
  EXPECT_EQ(log->Take(), Calls{});
  // The pod's button does nothing in hard-code mode.
  Raise([](CastObserver& o) { o.onCastActionRequest(false); });
  EXPECT_EQ(log->Take(), Calls{});

  // The running pod cast is adopted as the page shows; a second press
  // re-confirms it with the mirrored layout.
  QSignalSpy started(panel, &ContentShareWidget::SignalStartShare);
  // The adopted talk comes from the state info, whose castId is still 7, and not from nextTalkId,
  // which is 0 here. That is how the record gets talk 7 without another StartCast.
  answers->state = marl::cast::CastStateStart;
  panel->UpdatePanelState(false);
  EXPECT_TRUE(panel->IsSharing());
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(window->GetCastInfo().talkId, 7);
  log->Take();
  // Mirror and extend share handle 0. The Clone layout expected below shows that this selects the
  // mirror entry.
  ASSERT_TRUE(box->SelectSource(0));
  Click();
  // The cast already runs, so the press sets the layout and then asks for the state instead of
  // calling StartCast. The start signal is sent a second time all the same.
  EXPECT_EQ(log->Take(), Calls({"display.SetDisplayLayoutMode", "cast.GetCastStateInfo", "cast.SetEnableCastVoice"}));
  const auto [mode2] =
      std::any_cast<std::tuple<marl::virtual_display::DisplayLayoutMode>>(display->LastCall().arguments);
  EXPECT_EQ(mode2, marl::virtual_display::Clone);
  EXPECT_EQ(started.count(), 2);
  EXPECT_EQ(window->GetCastInfo().handle, 0);
  EXPECT_EQ(window->GetCastInfo().kind, -1);
}

// Looks at the idle panel, because the main window, and the button with it, hides while a share
// runs.
TEST_F(ContentShareWidgetTest, SharePanelShowsItsSourcesAndStartButton) {
  window->resize(window->size());
  auto* start = FindWidget<zxPushButton>(panel, "StartShare");
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return start->isVisible(); }));
  EXPECT_NE(FindWidget<QWidget>(panel, "BottomWidget"), nullptr);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(window, {{"StartShare", "talk.share"}}));
  SaveScreenshot(window, "SharePanel");
}




TEST_F(ContentShareWidgetTest, DriverPromptsInstallProgressAndFailures) {
  // Takes the root branch whatever account the tests run under; the last part of the test switches
  // to the other branch.
  SetRunningAsRootForTest(1);
  // The prompt once, its confirm starts the installation with one progress.
  panel->ShowVirtualDialog();
  panel->ShowVirtualDialog();
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogExtendedModeInstall) == 1; }));
  ProjectionMessageDialog* prompt = OpenDialogOf(DialogExtendedModeInstall);
  ASSERT_NE(prompt, nullptr);
  SaveScreenshot(prompt, "ExtendedModeInstall");
  // Sends the dialog's signal directly, so the test does not depend on how the confirm button is
  // built.
  emit prompt->Confirm();
  EXPECT_TRUE(WaitUntilUi([&] { return InstallCalls() == 1; }));
  // The installation begun by the confirm has not reported an end yet; this one still reaches the
  // module as a second call.
  Install();
  EXPECT_TRUE(panel->IsInstallingDriver());
  ASSERT_NE(window->GetProgressWidget(), nullptr);
  QPointer<zxWidget> progress = window->GetProgressWidget();
  // Finished while the driver still reports missing: progress gone, no share.
  log->Take();
  RaiseDisplay([](VirtualDisplayObserver& o) {
    o.onDriverInstallState(static_cast<marl::virtual_display::DriverInstallState>(2), true);
  });
  // No wait is needed, as RaiseDisplay returns after the event has been handled.
  EXPECT_FALSE(panel->IsInstallingDriver());
  EXPECT_EQ(window->GetProgressWidget(), nullptr);
  // The module still answers that the driver is missing, so the finished installation alone starts
  // no share.
  EXPECT_EQ(log->Take(), Calls{});
  // Finished with the driver there: the share that needed it starts.
  Install();
  // Has to change before the finish event, since the answer given at that moment decides whether
  // the share starts.
  answers->driverInstalled = true;
  RaiseDisplay([](VirtualDisplayObserver& o) {
    o.onDriverInstallState(static_cast<marl::virtual_display::DriverInstallState>(2), true);
  });
  // The cast starts without another press of the share button.
  EXPECT_EQ(log->Take(), kStartCast);
  // Failure events: one failure dialog however often.
  Install();
  // The first event ends the installation. The other two arrive with none running and must not
  // open further dialogs.
  for (int i = 0; i < 3; ++i) {
    RaiseDisplay([](VirtualDisplayObserver& o) {
      o.onDriverInstallState(static_cast<marl::virtual_display::DriverInstallState>(1), false);
    });
  }
  EXPECT_FALSE(panel->IsInstallingDriver());
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogExtendedDriverFailed) == 1; }));
  // Closed here so that the count of 1 in the next part comes from a new dialog.
  ASSERT_TRUE(CloseNotice(DialogExtendedDriverFailed));

  // The installation call itself fails: progress hidden, failure shown.
  answers->installCallFails = true;
  // The failure comes out of the module call itself and not as an event, so the test raises
  // nothing and waits for the flag to drop.
  panel->StartVirtualDisplayDriverInstall();
  EXPECT_TRUE(WaitUntilUi([&] { return !panel->IsInstallingDriver(); }));
  ASSERT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogExtendedDriverFailed) == 1; }));
  SaveScreenshot(OpenDialogOf(DialogExtendedDriverFailed), "ExtendedDriverFailed");
  ASSERT_TRUE(CloseNotice(DialogExtendedDriverFailed));

  // Not root: no installation, the failure notice.
  SetRunningAsRootForTest(0);
  log->Take();
  panel->StartVirtualDisplayDriverInstall();
  // Take drains the logic executor first, so an installation call that was merely queued would
  // show up here.
  EXPECT_EQ(log->Take(), Calls{});
  EXPECT_FALSE(panel->IsInstallingDriver());
  EXPECT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogExtendedDriverFailed) == 1; }));

  // The reboot notice once while open.
  for (int i = 0; i < 3; ++i) RaiseDisplay([](VirtualDisplayObserver& o) { o.onDriverNeedReboot(); });
  // This notice and the failure dialog above are left open; TearDown closes them before it
  // destroys the window.
  EXPECT_TRUE(WaitUntilUi([&] { return OpenDialogsOf(DialogDriverReboot) == 1; }));
}

TEST_F(ContentShareWidgetTest, RejectedShareShowsTheFailureToast) {
  // Listens before the press, so a toast requested while the reject is being handled is not
  // missed.
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  ASSERT_TRUE(toasts.IsValid());
  Click();
  Raise([](CastObserver& o) { o.onCastReject(7); });
  ASSERT_TRUE(toasts.WaitForRequests(1));
  const auto tip = toasts.Request(0).value<ShowTipInfo>();
  // Compares the translation key and not the shown text, so the check holds in any interface
  // language.
  EXPECT_EQ(zxTranslateMgr::KeyOfSource(tip.strText), QStringLiteral("talk.Sharing failed requested"));
  EXPECT_EQ(tip.nTipKind, 1);
}

}  // namespace
