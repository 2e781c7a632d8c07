// The BYOD panel inside the real main window on a private X server, driven by
// the scripted BYOD module through the real BYOD adapter: the view and texts
// by availability and state, starting and stopping, the virtual camera's
// installation and its failures, the room device controls and their pacing,
// and the volume slider's drag.

// The framework headers name members "signals": before any Qt header.
#include "projection_page_test.h"
#include "projection/byod_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QMouseEvent>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <any>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>

#include "beamora/testing/ui_toast.h"
#include "dialog_test_support.h"
#include "marl/base/exception/marl_exception.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/control_byod_widget.h"
#include "projection/driver_audio_mgr.h"
#include "projection/projection_widget.h"
#include "projection/volume_slider.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::OpenDialogOf;
using beamora::testing::OpenDialogsOf;
using beamora::testing::SaveScreenshot;
using beamora::testing::SetProfile;
using beamora::testing::WaitUntilUi;
using marl::byod::ByodCapability;
using marl::byod::ByodStatusInfo;

// The error code that scripted failures carry. Given as the install result's code it is simply one
// that differs from 900200, which makes the GetCameraInstallResult answer an exception.
constexpr int kModuleNotInit = 902001;

// The text a key has in the current language, for comparing with what a widget displays. Call it
// after any language change, since the result is not updated afterwards.
QString Shown(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromUtf8(key)); }
// Goes the other way, from the label's source text back to its key, so expectations can be written
// as keys rather than as translated sentences.
std::string KeyOf(const zxLabel* label) { return zxTranslateMgr::KeyOfSource(label->GetTextTran()).toStdString(); }

// The key of the main window's progress text; empty without one.
std::string ProgressKey() {
  // Window, progress widget and label may each be missing, for instance after the progress has
  // closed, so every step passes a null on and the result is then the empty string.
  AppFrameWindow* window = AppFrameWindow::Instance();
  zxWidget* progress = window ? window->GetProgressWidget() : nullptr;
  auto* text = progress ? progress->findChild<zxLabel*>(QStringLiteral("Text")) : nullptr;
  return text ? KeyOf(text) : std::string();
}
// Reads the dynamic property "type", by which the tests tell a widget's look. A property that was
// not set gives an empty string, which is what the slider test expects before the first press.
std::string TypeOf(const QWidget* widget) { return widget->property("type").toString().toStdString(); }

// What the scripted room and library answer.
struct Room {
  // Guards all fields below: the script reads them when the library is called, while the test body
  // changes them through Set.
  std::mutex mutex;
  // The enum answers are kept as int so that a test can also script a value without an enumerator,
  // such as availability 9. The script casts them on the way out.
  int availability = marl::byod::Available;
  int state = marl::byod::ByodStateOff;
  int linkType = marl::byod::ChannelUcpClient;
  bool driverInstalled = true;
  // Answers of HasCameraPermissions, the last one repeated.
  std::vector<bool> cameraPermission{true};
  // With 900200 the script returns installResult; with any other code it throws an exception
  // carrying that code and installResult is not looked at.
  int installResultCode = 900200;
  int installResult = marl::byod::ExtensionNone;
  // These two make the call itself throw. That differs from a refusal or a failed installation,
  // which arrive later as callbacks that the test fires through the adapter.
  bool startFails = false;
  bool installFails = false;
  ByodCapability capability;
};

// Fixture that joins three things: the scripted Room answering the library's questions, the
// adapter callbacks fired by hand through Deliver, and the record of calls the fake library
// received. A test usually changes the Room first and then fires the callback, because the panel
// asks the library again while it handles an event.
class ControlByodWidgetTest : public beamora::testing::ProjectionPageTest {
 protected:
  void SetUp() override {
    // The script is in place before the base SetUp runs. It holds its own shared pointer to the
    // Room, so the answers stay valid for as long as the script itself exists.
    byod->SetScript([room = room](const beamora::testing::FakeByod::Call& call) -> std::any {
      // Held for the whole answer, so one call sees a consistent Room even if the test changes it
      // at the same moment.
      std::lock_guard lock(room->mutex);
      const std::string& name = call.name;
      // The answer must hold the exact enum type, as std::any_cast does not convert from int. The
      // same goes for every other answer below.
      if (name == "GetByodAvailableState") return static_cast<marl::byod::ByodAvailableState>(room->availability);
      if (name == "GetByodState") return static_cast<marl::byod::ByodState>(room->state);
      if (name == "GetByodType") return static_cast<marl::byod::ByodChannelType>(room->linkType);
      if (name == "GetDriverInstalled") return room->driverInstalled;
      if (name == "GetAudioDriverInstalled") return true;
      if (name == "GetByodCapability") return room->capability;
      if (name == "HasCameraPermissions") {
        // Takes answers from the front and keeps the last one. With {false, true} the first
        // question gets false and all later ones true; with {false} it stays false. The list must
        // not be empty, since front() needs an element.
        const bool answer = room->cameraPermission.front();
        if (room->cameraPermission.size() > 1) room->cameraPermission.erase(room->cameraPermission.begin());
        return answer;
      }
      if (name == "GetCameraInstallResult") {
        // Stands for the library failing to tell the result, as opposed to telling that nothing is
        // installed.
        if (room->installResultCode != 900200) {
          throw marl::base::exception::MarlException("no result", room->installResultCode);
        }
        return static_cast<marl::byod::InstallExtensionError>(room->installResult);
      }
      if (name == "StartByod" && room->startFails) throw marl::base::exception::MarlException("no start", kModuleNotInit);
      if (name == "StartInstallDriver" && room->installFails) {
        throw marl::base::exception::MarlException("installer not started", kModuleNotInit);
      }
      // Every other call, and a StartByod or StartInstallDriver that is not set to fail, gets an
      // empty answer. The fake still records it, which is what CallsOf counts.
      return {};
    });
    ProjectionPageTest::SetUp();
    // The request bits live in a singleton that outlasts a single test, so they are cleared on
    // both sides: here against leftovers, and in TearDown for the next test.
    DriverAudioMgr::Instance()->ResetRequests();
  }
  void TearDown() override {
    DriverAudioMgr::Instance()->ResetRequests();
    ProjectionPageTest::TearDown();
  }

  // Changes the Room under its lock. The change must not call anything that leads to a library
  // question, because the script would lock the same non-recursive mutex. Nothing is announced to
  // the panel: it sees the new values when it next asks, so a Deliver usually follows.
  template <typename F>
  void Set(F change) {
    std::lock_guard lock(room->mutex);
    change(*room);
  }

  // The main window on page 2 with the BYOD tab clicked (its full refresh).
  ControlByodWidget* OpenPanel(bool podHome = false) {
    // Both settings are written before the window is opened. With podHome the window comes up in
    // the mode that IsDpxMode reports.
    SetProfile("general.enable_sdk", false);
    SetProfile("cast.device_pairing.enable", podHome);
    window = OpenWindow();
    if (!window) return nullptr;
    ConnectRecord record;
    // This address comes back as the argument of StartByod and as the host of every ControlByod
    // call, where the tests check it.
    record.address = QStringLiteral("127.0.0.1");
    record.connected = true;
    window->SetConnectInfo(record);
    // Answers the screen recording question in advance, before the page is shown.
    SetPermissionAnswerForTest(PermissionKind::kScreenRecording, true);
    ShowPage(window);
    ProjectionWidget* page = window->GetProjectionWidget();
    // The tabs share one object name and are told apart by a zero-based index, so 1 is the second
    // of them.
    auto* byodTab = FindWidget<IconTextButton>(page, "ContentBtn", 1);
    EXPECT_NE(byodTab, nullptr);
    if (!byodTab) return nullptr;
    // A real click rather than a direct call, so the panel goes through the refresh that a user's
    // tab change causes. Null is returned when the window or the tab is missing, which is why each
    // test asserts the pointer first.
    QTest::mouseClick(byodTab, Qt::LeftButton);
    EXPECT_EQ(page->GetStackedLayout()->currentIndex(), 2);
    ControlByodWidget* panel = page->GetControlByodWidget();
    EXPECT_NE(panel, nullptr);
    if (panel) {
      EXPECT_EQ(panel->objectName(), QStringLiteral("ByodWidget"));
    }
    return panel;
  }

  // Runs `fire` (an adapter callback, as the library makes it) and waits
  // until the panel has handled what it queued.
  static void Deliver(ControlByodWidget* panel, const std::function<void()>& fire) {
    // The marker is queued to the panel after the callback has queued its own work. Qt delivers
    // posted events of equal priority in the order they were posted, so once the marker has run,
    // the work queued before it has run too. The assertion leaves only this helper; the calling
    // test goes on.
    fire();
    bool handled = false;
    QMetaObject::invokeMethod(panel, [&handled] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntilUi([&] { return handled; }));
  }
  static ByodObserver* Adapter() { return ByodObserver::GetInstance().get(); }

  // Counts over the whole test, not since the last check. Expected numbers are therefore running
  // totals: the second installation in a test is awaited as 2, not 1.
  int CallsOf(const std::string& name) const {
    int n = 0;
    for (const auto& call : byod->Calls()) n += call.name == name;
    return n;
  }
  // Collects the statuses sent to the room, in order, and checks along the way that each was
  // addressed to the connected room.
  std::vector<ByodStatusInfo> ControlsSent() const {
    std::vector<ByodStatusInfo> sent;
    for (const auto& call : byod->Calls()) {
      if (call.name != "ControlByod") continue;
      // The cast must name the exact tuple the call was recorded with; any other type makes
      // std::any_cast throw.
      const auto& [host, status] = std::any_cast<const std::tuple<std::string, ByodStatusInfo>&>(call.arguments);
      EXPECT_EQ(host, "127.0.0.1");
      sent.push_back(status);
    }
    return sent;
  }
  // Brings the panel to the open view: usable, on, camera driver present.
  void Open(ControlByodWidget* panel) {
    // All three are needed for the open view. With the state on but the driver missing, the panel
    // stays in the closed view and offers the installation instead.
    Set([](Room& r) {
      r.availability = marl::byod::Available;
      r.state = marl::byod::ByodStateOn;
      r.driverInstalled = true;
    });
    // Fired after the Room has changed, so that what the panel asks while handling the event
    // agrees with the event.
    Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone); });
    ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kOpen);
  }

  // Created together with the fixture object, before SetUp, so a derived fixture's constructor can
  // already change the answers the panel will meet first.
  std::shared_ptr<Room> room = std::make_shared<Room>();
  // Null until OpenPanel has run, and set again by each further call of it.
  AppFrameWindow* window = nullptr;
};

// Walks one panel through all combinations in a row instead of opening a new one each time, so
// each view must also clear away what the view before it showed.
TEST_F(ControlByodWidgetTest, AvailabilityAndStatePickTheViewAndItsTexts) {
  Set([](Room& r) { r.availability = marl::byod::AvailableUnknown; });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  auto* icon = FindWidget<zxLabel>(panel, "ByodIconLabel");
  auto* text = FindWidget<zxLabel>(panel, "ByodTextLabel");
  auto* normal = FindWidget<zxLabel>(panel, "ByodTextNormalLabel");
  auto* warning = FindWidget<QWidget>(panel, "WarningWidget");
  auto* fail = FindWidget<QWidget>(panel, "ByodFailLabel");
  auto* intro = FindWidget<QWidget>(panel, "ByodOpenLabel");
  auto* button = FindWidget<QPushButton>(panel, "ByodBtn");
  auto* devices = FindWidget<QWidget>(panel, "ByodButtonWidget");
  ASSERT_TRUE(icon && text && normal && warning && fail && intro && button && devices);
  EXPECT_EQ(TypeOf(warning), "en");

  struct Row {
    int availability, state;
    // The numeric value of ViewKind. The other tests name most of them: 0 no driver support, 3
    // start failed, 4 closed, 5 open, 6 confirming.
    int view;
    const char* icon;
    zxLabel* label;  // the one text shown
    const char* key;
    // startOffer covers the introduction and the start button, which appear together; devices
    // covers the block with the room's devices and the exit button.
    bool startOffer, devices;
  };
  // Several rows show that availability outranks the state: the state makes a difference only when
  // BYOD is available, where 2 gives view 4 and 1 gives view 5. The last row has state 1 like the
  // row before it, yet shows no devices because the driver is unsupported.
  const Row rows[] = {
      {marl::byod::AvailableUnknown, 2, 6, "disableBeamora", normal,
       "talk.BYOD function connection confirmation in progress, please wait", false, false},
      {marl::byod::AvailableDriverUnsupport, 2, 0, "disableBeamora", normal,
       "talk.The current computer does not support BYDO driver and cannot use BYOD function.", false, false},
      {marl::byod::AvailableHostUnsupport, 2, 1, "disableBeamora", normal,
       "talk.Connected devices do not support BYOD function", false, false},
      {marl::byod::AvailableCapabilityTimeout, 1, 1, "disableBeamora", normal,
       "talk.Connected devices do not support BYOD function", false, false},
      {marl::byod::AvailableDisconnect, 2, 3, "disableBeamora", normal, "talk.BYOD function startup failed", false,
       false},
      {marl::byod::AvailableHostUnable, 2, 2, "disableBeamora", normal,
       "talk.The BYOD function is not enabled on the connected device", false, false},
      {marl::byod::Available, 2, 4, "normal", text, "talk.BYOD video conference assistance function", true, false},
      {marl::byod::Available, 1, 5, "open", normal, "talk.Now, you can use the devices", false, true},
      {marl::byod::AvailableDriverUnsupport, 1, 0, "disableBeamora", normal,
       "talk.The current computer does not support BYDO driver and cannot use BYOD function.", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "availability " << row.availability << " state " << row.state);
    // Both values are set although only the availability is announced below. The panel has to
    // fetch the state itself, which the IsInByod check then confirms.
    Set([&](Room& r) {
      r.availability = row.availability;
      r.state = row.state;
    });
    Deliver(panel, [&] { Adapter()->onByodAvailableState(static_cast<marl::byod::ByodAvailableState>(row.availability)); });
    EXPECT_EQ(panel->ViewKind(), row.view);
    EXPECT_EQ(panel->IsAbleByod(), row.availability == marl::byod::Available);
    // Follows the state alone, even in rows whose availability rules BYOD out.
    EXPECT_EQ(panel->IsInByod(), row.state == marl::byod::ByodStateOn);
    EXPECT_EQ(TypeOf(icon), row.icon);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_TRUE(row.label->isVisible());
    EXPECT_EQ(KeyOf(row.label), row.key);
    // Picks whichever of the two text labels the row does not name, so exactly one of them may be
    // showing.
    EXPECT_FALSE((row.label == text ? normal : text)->isVisible());
    EXPECT_FALSE(warning->isVisible());
    EXPECT_FALSE(fail->isVisible());
    EXPECT_EQ(intro->isVisible(), row.startOffer);
    EXPECT_EQ(button->isVisible(), row.startOffer);
    EXPECT_EQ(devices->isVisible(), row.devices);
    // The open view has inner parts of its own: the exit button and the device list are shown,
    // while the remote controls for the room's devices stay hidden.
    if (row.devices) {
      EXPECT_TRUE(FindWidget<QWidget>(panel, "ExitDpxHardWidget")->isVisible());
      EXPECT_TRUE(FindWidget<QWidget>(panel, "EnumDeviceWidget")->isVisible());
      EXPECT_FALSE(FindWidget<QWidget>(panel, "ControlDeviceWidget")->isVisible());
    }
  }

  // A view already shown is left alone, but for the confirmation, which is
  // written again each time.
  normal->setText(QStringLiteral("stale"));
  // The last row left the panel in this very view. The planted text surviving shows that the event
  // did not rebuild it.
  Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::AvailableDriverUnsupport); });
  EXPECT_EQ(normal->text(), QStringLiteral("stale"));
  Set([](Room& r) { r.availability = marl::byod::AvailableUnknown; });
  // The first round changes the view to the confirmation; the second arrives with it already
  // shown. Both must replace the planted text, so the second is the one that proves the rewriting.
  for (int round = 0; round < 2; ++round) {
    normal->setText(QStringLiteral("stale"));
    Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::AvailableUnknown); });
    EXPECT_EQ(KeyOf(normal), "talk.BYOD function connection confirmation in progress, please wait");
  }
  // An unknown availability keeps the view, and so its widgets.
  Set([](Room& r) { r.availability = 9; });
  Deliver(panel, [] { Adapter()->onByodAvailableState(static_cast<marl::byod::ByodAvailableState>(9)); });
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kConfirming);
  EXPECT_EQ(KeyOf(normal), "talk.BYOD function connection confirmation in progress, please wait");
}

// Unlike the table test, which compares keys, this one checks the texts through the whole window,
// for the unsupported, closed and open views in turn.
TEST_F(ControlByodWidgetTest, ViewsShowTheirTexts) {
  Set([](Room& r) {
    r.availability = marl::byod::AvailableDriverUnsupport;
    // The open view hides the marks of a device the room reports as unavailable, the camera's name
    // among them, so all three are made available first.
    r.capability.cameraAvailable = r.capability.micAvailable = r.capability.spkAvailable = true;
  });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kNoDriverSupport);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"ByodWidget/ByodTextNormalLabel",
                "talk.The current computer does not support BYDO driver and cannot use BYOD function."}}));
  SaveScreenshot(window, "NoDriverSupport");

  Set([](Room& r) { r.availability = marl::byod::Available; });
  Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::Available); });
  ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"ByodWidget/ByodTextLabel", "talk.BYOD video conference assistance function"},
               {"ByodWidget/ByodBtn", "talk.Enter BYOD"}}));
  SaveScreenshot(window, "Closed");

  Open(panel);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      window, {{"ByodWidget/ByodTextNormalLabel", "talk.Now, you can use the devices"},
               {"ByodWidget/CameraTextLbl", "Corvane Room Camera"},
               {"ByodWidget/AudioTextLbl", "Corvane Room Audio"},
               {"ExitDpxHardWidget/ExitTextLbl", "talk.Exit BYOD"}}));
  SaveScreenshot(window, "Open");
}

// The offer to start, in each shipped language: the description and every
// other text of the window read whole inside the panel, at the width the
// window gives it.
TEST_F(ControlByodWidgetTest, TheStartOfferReadsWholeInEachLanguage) {
  beamora::testing::ShippedLanguages languages;
  ASSERT_TRUE(languages.Ready());
  auto* tr = zxTranslateMgr::GetInstance();
  // Chosen before the window is created, so the panel starts from a known language and the loop
  // then changes it on a window that is already showing.
  ASSERT_TRUE(tr->SetCurLangCfg("en"));
  Set([](Room& r) { r.availability = marl::byod::Available; });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::Available); });
  ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  for (const char* code : {"en", "fr", "fr_CA", "zh_CN"}) {
    SCOPED_TRACE(code);
    // The panel is not reopened or sent an event here, so the texts have to follow the language
    // change by themselves.
    ASSERT_TRUE(tr->SetCurLangCfg(code));
    EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
        window, {{"ByodWidget/ByodTextLabel", "talk.BYOD video conference assistance function"},
                 {"ByodWidget/ByodOpenLabel", "talk.Introduction to BYOD Functions"},
                 {"ByodWidget/ByodBtn", "talk.Enter BYOD"}}));
    EXPECT_TRUE(beamora::testing::ReadsInTable(window, beamora::testing::ShippedLanguages::Table(code)));
    SaveScreenshot(window, QString::fromLatin1(code));
  }
}

// The same availability that gives one plain line in the ordinary window has a layout of its own
// on the pod home: the failure text plus a warning with numbered advice.
TEST_F(ControlByodWidgetTest, StartFailedOnThePodHomeShowsTheWarning) {
  Set([](Room& r) { r.availability = marl::byod::AvailableDisconnect; });
  ControlByodWidget* panel = OpenPanel(true);
  ASSERT_NE(panel, nullptr);
  // Confirms that the pairing setting really put the window in this mode; without it the checks
  // below would look at the ordinary layout.
  ASSERT_TRUE(window->IsDpxMode());
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kStartFailed);
  EXPECT_EQ(TypeOf(FindWidget<QWidget>(panel, "ByodIconLabel")), "disableCorvanePod");
  // The main window's pages are not shown on the pod home here: the panel's
  // own choice of widgets is checked, and the panel is rendered alone.
  for (const char* shown : {"ByodIconLabel", "ByodTextLabel", "WarningWidget", "ByodFailLabel"}) {
    // isHidden tells what was decided for the widget itself. isVisible would be false for every
    // child here, since it also depends on the parents being shown.
    EXPECT_FALSE(FindWidget<QWidget>(panel, shown)->isHidden()) << shown;
  }
  for (const char* hidden : {"ByodTextNormalLabel", "ByodOpenLabel", "ByodBtn", "ByodButtonWidget"}) {
    EXPECT_TRUE(FindWidget<QWidget>(panel, hidden)->isHidden()) << hidden;
  }
  // Here the failure goes to ByodTextLabel; in the ordinary window the same sentence is in
  // ByodTextNormalLabel, which is hidden on the pod home.
  EXPECT_EQ(KeyOf(FindWidget<zxLabel>(panel, "ByodTextLabel")), "talk.BYOD function startup failed");
  EXPECT_EQ(FindWidget<zxLabel>(panel, "WarnTextlbl")->text(), Shown("talk.Please follow the prompts below"));
  // The number is filled into the translated sentence, so the whole text is compared instead of a
  // key. The two advice labels share a name and are told apart by index.
  EXPECT_EQ(FindWidget<zxLabel>(panel, "WarnMainTextlbl", 0)->text(), Shown("talk.%1. BYOD function text two").arg("1"));
  EXPECT_EQ(FindWidget<zxLabel>(panel, "WarnMainTextlbl", 1)->text(),
            Shown("talk.%1. BYOD function text Three").arg("2"));
  // The panel is drawn outside its page, so it is given the size the page would offer it.
  panel->resize(window->GetProjectionWidget()->size());
  SaveScreenshot(panel, "StartFailedPodHome");
}

// Sets the answer in the constructor, which runs before SetUp, so the library reports the driver
// as unsupported from the very first question and not only after a change.
class ControlByodWidgetDriverUnsupportTest : public ControlByodWidgetTest {
 protected:
  ControlByodWidgetDriverUnsupportTest() { room->availability = marl::byod::AvailableDriverUnsupport; }
};

TEST_F(ControlByodWidgetDriverUnsupportTest, ThisComputerCannotUseByod) {
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kNoDriverSupport);
  EXPECT_EQ(KeyOf(FindWidget<zxLabel>(panel, "ByodTextNormalLabel")),
            "talk.The current computer does not support BYDO driver and cannot use BYOD function.");
  // A direct start is refused as well, so the refusal does not rest on the start button being
  // hidden.
  EXPECT_FALSE(panel->StartByod());
}

// One long run through the start's life: request, confirmation during the loading pause, stop, a
// start made by the room, refusals, and finally an unusable room. The signal counts add up over
// all of it, which the totals near the end rely on.
TEST_F(ControlByodWidgetTest, StartAndStopFollowTheLibrarysState) {
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  QSignalSpy starts(panel, &ControlByodWidget::SignalByodStart);
  QSignalSpy stops(panel, &ControlByodWidget::SignalByodStop);
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  ASSERT_TRUE(toasts.IsValid());

  // Stopping while BYOD is off reports false and does not reach the library.
  EXPECT_FALSE(panel->StopByod());
  EXPECT_EQ(CallsOf("StopByod"), 0);

  // The button starts with the room's address and opens the loading pause.
  QTest::mouseClick(FindWidget<QPushButton>(panel, "ByodBtn"), Qt::LeftButton);
  // The call is awaited rather than expected at once, since it need not have been made by the time
  // the click returns.
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartByod") == 1; }));
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(byod->LastCall().arguments)), "127.0.0.1");
  EXPECT_TRUE(panel->IsStartPending());
  EXPECT_TRUE(panel->IsShowingLoading());
  EXPECT_TRUE(panel->GetLoadingTimer()->isActive());
  EXPECT_TRUE(panel->GetLoadingTimer()->isSingleShot());
  // The pause is a single shot of 500 milliseconds. While it runs, the panel keeps its view and
  // the progress stays up, even if the library answers sooner.
  EXPECT_EQ(panel->GetLoadingTimer()->interval(), 500);
  EXPECT_NE(window->GetProgressWidget(), nullptr);

  // BYOD on during the pause: only the signal; the pause's end refreshes.
  Set([](Room& r) { r.state = marl::byod::ByodStateOn; });
  // The answer clears the pending start and raises the signal, but the view remains closed until
  // the pause is over.
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone); });
  EXPECT_EQ(starts.count(), 1);
  EXPECT_FALSE(panel->IsStartPending());
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  EXPECT_NE(window->GetProgressWidget(), nullptr);
  // Ends the pause by hand: the timer is stopped first so that its timeout cannot run the same
  // slot a second time later in the test.
  panel->GetLoadingTimer()->stop();
  panel->SlotShowLoading();
  EXPECT_FALSE(panel->IsShowingLoading());
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kOpen);
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
  // With BYOD on, the panel holds its own bit among the audio driver requests. It is given back
  // when the state turns off, as checked further down.
  EXPECT_TRUE(DriverAudioMgr::Instance()->Requests() & DriverAudioMgr::kByodBit);

  // While on: no second start; the exit button stops at once.
  EXPECT_FALSE(panel->StartByod());
  EXPECT_EQ(CallsOf("StartByod"), 1);
  QTest::mouseClick(FindWidget<QPushButton>(panel, "ExitDpxHardWidget/ContentExitBtn"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StopByod") == 1; }));
  // A second stop is accepted and sent again, because the panel still counts as on: only the
  // library's state event ends it, not the request.
  EXPECT_TRUE(panel->StopByod());
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StopByod") == 2; }));
  EXPECT_TRUE(panel->IsInByod());  // until the library says otherwise

  Set([](Room& r) { r.state = marl::byod::ByodStateOff; });
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOff, marl::byod::ByodErrorNone); });
  EXPECT_EQ(stops.count(), 1);
  EXPECT_FALSE(panel->IsInByod());
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  EXPECT_FALSE(DriverAudioMgr::Instance()->Requests() & DriverAudioMgr::kByodBit);

  // BYOD on without a start (the room started it): the view follows at once.
  Set([](Room& r) { r.state = marl::byod::ByodStateOn; });
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone); });
  // No pause is running this time, so the view changes with the event itself instead of waiting
  // for the timer.
  EXPECT_EQ(starts.count(), 2);
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kOpen);
  Set([](Room& r) { r.state = marl::byod::ByodStateOff; });
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOff, marl::byod::ByodErrorNone); });

  // Refusals: a toast with the cause's text only after a start request.
  struct Refusal {
    marl::byod::ByodErrorState cause;
    const char* key;
  };
  const Refusal refusals[] = {
      {marl::byod::ByodErrorCalling, "talk.Unable to enter BYOD mode during current call"},
      {marl::byod::ByodErrorWinopsCalling, "talk.Unable to enter BYOD mode during current call"},
      {marl::byod::ByodErrorBooting, "talk.During device startup, unable to enter BYOD mode"},
      {marl::byod::ByodErrorZoomUnlogin, "talk.Currently not logged in to Zoom, unable to enter BYOD mode"},
      {marl::byod::ByodErrorHdmiIn, "talk.The current system mode does not support BYOD"},
      {marl::byod::ByodErrorWindows, "talk.The current system mode does not support BYOD"},
      {marl::byod::ByodErrorIdle, ""},
      {static_cast<marl::byod::ByodErrorState>(8), ""},
  };
  // Each row makes a fresh request, since a refusal uses up the pending start. The Room keeps
  // reporting the state as off, otherwise StartByod would refuse for being on already.
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.cause);
    // The count before the request is also the index of the new toast: with 3 toasts so far, the
    // wait is for 4 and the new one is number 3.
    const int before = toasts.Count();
    ASSERT_TRUE(panel->StartByod());
    EXPECT_TRUE(panel->IsStartPending());
    Deliver(panel, [&] { Adapter()->onByodStateEx(marl::byod::ByodStateBusy, refusal.cause); });
    ASSERT_TRUE(toasts.WaitForRequests(before + 1));
    const auto tip = toasts.Request(before).value<ShowTipInfo>();
    EXPECT_EQ(zxTranslateMgr::KeyOfSource(tip.strText).toStdString(), refusal.key);
    EXPECT_EQ(tip.eTopTipType, TOP_TIP_WARNING);
    EXPECT_FALSE(panel->IsStartPending());
    // A refusal closes the progress right away, while the pause is still to be ended.
    EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
    // Ends the pause left over from this row, so the next row's start begins from rest.
    panel->GetLoadingTimer()->stop();
    panel->SlotShowLoading();
  }
  // Without a start request a refusal and an unknown state change nothing.
  const int before = toasts.Count();
  // The same cause that gave a toast in the table is silent here, because no start is pending.
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateBusy, marl::byod::ByodErrorCalling); });
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateNone, marl::byod::ByodErrorNone); });
  EXPECT_EQ(toasts.Count(), before);
  // Two starts and two stops, one pair requested in the panel and one made by the room; the
  // refusals added none.
  EXPECT_EQ(starts.count(), 2);
  EXPECT_EQ(stops.count(), 2);

  // Unusable: no start at all.
  Set([](Room& r) { r.availability = marl::byod::AvailableHostUnable; });
  const int startsSent = CallsOf("StartByod");
  EXPECT_FALSE(panel->StartByod());
  EXPECT_EQ(CallsOf("StartByod"), startsSent);
}

// Here the library call itself throws, so no state event will follow. The panel has to end the
// pending start, the pause and the progress on its own.
TEST_F(ControlByodWidgetTest, AStartWhoseCallFailsEndsTheProgressWithAToast) {
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  Set([](Room& r) { r.startFails = true; });
  // Still true: the return value says that the start was accepted, and the failure of the call
  // becomes known only afterwards, through the toast.
  ASSERT_TRUE(panel->StartByod());
  EXPECT_NE(window->GetProgressWidget(), nullptr);
  ASSERT_TRUE(toasts.WaitForRequests(1));
  EXPECT_EQ(zxTranslateMgr::KeyOfSource(toasts.Request(0).value<ShowTipInfo>().strText),
            QStringLiteral("talk.BYOD function startup failed"));
  EXPECT_FALSE(panel->IsStartPending());
  // The pause has ended without the test calling its slot, unlike after a refusal that came as an
  // event.
  EXPECT_FALSE(panel->IsShowingLoading());
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
  // The button works again.
  Set([](Room& r) { r.startFails = false; });
  ASSERT_TRUE(panel->StartByod());
  EXPECT_TRUE(panel->IsStartPending());
}

// The driver is missing exactly as in the next test, but the link is ChannelHard instead of the
// default ChannelUcpClient. The start goes straight to the library and no installation is offered.
TEST_F(ControlByodWidgetTest, TheLinkThroughThePodNeedsNoVirtualCamera) {
  Set([](Room& r) {
    r.driverInstalled = false;
    r.linkType = marl::byod::ChannelHard;
  });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->StartByod());
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartByod") == 1; }));
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 0);
}

// With the driver missing, the result of the last installation decides which dialog a start brings
// up: an offer to install, or a mere notice.
TEST_F(ControlByodWidgetTest, AMissingVirtualCameraIsOfferedByTheInstallResult) {
  Set([](Room& r) { r.driverInstalled = false; });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  struct Row {
    // A code other than 900200 makes the result question throw. The last row shows that this is
    // treated like ExtensionNone, so an unknown result still leads to the plain offer; its result
    // value is not used.
    int code, result;
    int mode;  // 1 install offer, 0 notice
    const char* title;
    const char* content;
  };
  const Row rows[] = {
      {900200, marl::byod::ExtensionNone, 1, "talk.Switch BYOD mode", "talk.BYOD mode requires additional driver installation."},
      {900200, marl::byod::ExtensionFailed, 1, "talk.Switch BYOD mode", "talk.BYOD cameraextension install position error"},
      {900200, marl::byod::ExtensionNoResult, 0, "talk.Switch BYOD mode", "talk.BYOD cameraextension install timeout three"},
      {900200, marl::byod::ExtensionNeedUpgrade, 0, "talk.UpdateAndReboot", "talk.BYOD cameraextension install upgrade restart"},
      {kModuleNotInit, 0, 1, "talk.Switch BYOD mode", "talk.BYOD mode requires additional driver installation."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "code " << row.code << " result " << row.result);
    Set([&](Room& r) {
      r.installResultCode = row.code;
      r.installResult = row.result;
    });
    // A start offers the camera first and still counts as started.
    EXPECT_TRUE(panel->StartByod());
    panel->SlotShowVirtualDialog();  // one at a time
    ASSERT_EQ(OpenDialogsOf(DialogByodDriverInstall), 1);
    // Checked in the manager's list as well as among the open dialogs, so a second request leaves
    // no duplicate in either.
    EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogByodDriverInstall), 1);
    ProjectionMessageDialog* dialog = OpenDialogOf(DialogByodDriverInstall);
    EXPECT_EQ(dialog->ShowMode(), row.mode);
    EXPECT_EQ(FindWidget<QLabel>(dialog, "TextTitle")->text(), Shown(row.title));
    EXPECT_EQ(FindWidget<TextBrowser>(dialog, "MainTextBrowser")->toPlainText(), Shown(row.content));
    ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverInstall);
    // Waits for both the dialog and the manager's record to be gone. While one is still shown the
    // next row would get no new dialog and would read this row's texts.
    ASSERT_TRUE(WaitUntilUi([&] {
      return OpenDialogsOf(DialogByodDriverInstall) == 0 &&
             !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverInstall);
    }));
  }
  EXPECT_EQ(CallsOf("StartByod"), 0);

  // BYOD on while the camera is missing: the closed view offers it.
  Set([](Room& r) {
    r.installResultCode = 900200;
    r.installResult = marl::byod::ExtensionNone;
    r.state = marl::byod::ByodStateOn;
  });
  Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::Available); });
  // The room reports the state as on, yet the panel does not show the open view while its own
  // camera driver is missing.
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 1);
  SaveScreenshot(OpenDialogOf(DialogByodDriverInstall), "InstallOffer");
}

// A driver this data home installed before is only loaded; the progress
// says that, not an installation.
TEST_F(ControlByodWidgetTest, ADriverInstalledBeforeIsLoadedUnderItsOwnProgressText) {
  Set([](Room& r) { r.driverInstalled = false; });
  // Written before the panel opens. This setting is what tells a driver that was installed once
  // from one that never was, and so whether the user is asked.
  UserEnv::Instance()->SetProfile(QStringLiteral("byod.driver.installed"), true);
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  panel->SlotByodClicked();
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 1; }));
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 0) << "no offer";
  // The progress must already be up while the load is running, since no dialog tells the user
  // about it.
  ASSERT_NE(window->GetProgressWidget(), nullptr);
  EXPECT_EQ(ProgressKey(), "talk.Loading the driver");
  SaveScreenshot(window, "DriverLoading");
  Set([](Room& r) { r.driverInstalled = true; });
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::InstallFinished, true); });
  EXPECT_FALSE(panel->IsInstallingDriver());
  // Puts the setting back, as it was written to the shared UserEnv and not to the fixture.
  UserEnv::Instance()->SetProfile(QStringLiteral("byod.driver.installed"), false);
}

// Goes through the ways an installation can end: finished, failed by event, stopped by a missing
// permission, and failed in the call itself. In each case the installing mark must be cleared,
// otherwise the next attempt could not be told from the current one.
TEST_F(ControlByodWidgetTest, TheCameraInstallationStartsByodOrFailsWithOneDialog) {
  Set([](Room& r) { r.driverInstalled = false; });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  const auto confirmOffer = [&] {
    // Asks for the dialog directly instead of through a start. After the first finished
    // installation a start would load the driver without asking, and there would be no dialog to
    // confirm.
    panel->SlotShowVirtualDialog();
    ProjectionMessageDialog* dialog = OpenDialogOf(DialogByodDriverInstall);
    ASSERT_NE(dialog, nullptr);
    // The signal stands for the user's button. It does not close the dialog by itself here, so the
    // next line does that and the wait makes room for another one.
    emit dialog->Confirm();
    ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverInstall);
    ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverInstall); }));
  };
  const auto closeFailure = [&] {
    ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverFailed);
    ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverFailed); }));
  };
  // Returns an empty text when the dialog is absent, so the comparison fails with a readable
  // message instead of using a null pointer.
  const auto failureText = [] {
    ProjectionMessageDialog* dialog = OpenDialogOf(DialogByodDriverFailed);
    return dialog ? FindWidget<TextBrowser>(dialog, "MainTextBrowser")->toPlainText() : QString();
  };

  // Permission present: the installer runs; its finish starts BYOD.
  confirmOffer();
  EXPECT_TRUE(panel->IsInstallingDriver());
  ASSERT_NE(window->GetProgressWidget(), nullptr);
  EXPECT_EQ(ProgressKey(), "talk.Driver installation in progress");
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 1; }));
  // The flag and not only the state counts: Installing with true is mere progress and keeps the
  // installation going, while Installing with false, used further down, is its failure.
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::Installing, true); });
  EXPECT_TRUE(panel->IsInstallingDriver());
  // The driver is made present before the finish is announced. A finish with the driver still
  // missing brings the question back instead of starting BYOD.
  Set([](Room& r) { r.driverInstalled = true; });
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::InstallFinished, true); });
  EXPECT_FALSE(panel->IsInstallingDriver());
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartByod") == 1; }));
  EXPECT_TRUE(panel->IsStartPending());
  panel->GetLoadingTimer()->stop();
  panel->SlotShowLoading();
  // Missing again, so that the following installations start from the same point as the first.
  Set([](Room& r) { r.driverInstalled = false; });

  // Permission asked for and given on the way: the installer runs.
  Set([](Room& r) { r.cameraPermission = {false, true}; });
  confirmOffer();
  // The second call in this test, after the one from the first part.
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 2; }));
  EXPECT_TRUE(panel->IsInstallingDriver());
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::Installing, false); });
  EXPECT_FALSE(panel->IsInstallingDriver());
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
  ASSERT_EQ(OpenDialogsOf(DialogByodDriverFailed), 1);
  EXPECT_EQ(failureText(), Shown("talk.BYOD driver installation failed"));
  closeFailure();

  // Permission refused: no installer, the permission text.
  Set([](Room& r) { r.cameraPermission = {false}; });
  confirmOffer();
  // Without permission the panel gives up by itself; no install event is fired here. The count of
  // installer calls staying at 2 shows that the installer was not reached.
  ASSERT_TRUE(WaitUntilUi([&] { return !panel->IsInstallingDriver(); }));
  EXPECT_EQ(CallsOf("StartInstallDriver"), 2);
  EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
  ASSERT_EQ(OpenDialogsOf(DialogByodDriverFailed), 1);
  EXPECT_EQ(failureText(), Shown("talk.BYOD microphone and camera permissions disabled"));
  closeFailure();

  // The installer's own call fails twice: no event will come; one dialog.
  Set([](Room& r) {
    r.cameraPermission = {true};
    r.installFails = true;
  });
  // The failure dialog of the first attempt is left open on purpose, so the second failure meets
  // it and must not add another.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    confirmOffer();
    ASSERT_TRUE(WaitUntilUi([&] { return !panel->IsInstallingDriver(); }));
    EXPECT_TRUE(WaitUntilUi([&] { return window->GetProgressWidget() == nullptr; }));
    EXPECT_EQ(OpenDialogsOf(DialogByodDriverFailed), 1);
  }
  EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs().count(DialogByodDriverFailed), 1);
  EXPECT_EQ(failureText(), Shown("talk.BYOD driver installation failed"));
  SaveScreenshot(OpenDialogOf(DialogByodDriverFailed), "InstallFailed");

  // Install events without an installation of this panel change nothing.
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::InstallFinished, true); });
  // Still the one start from the first part: a finish that this panel was not waiting for does not
  // start BYOD.
  EXPECT_EQ(CallsOf("StartByod"), 1);
}

// The driver's pieces end with the application, so every run finds it not
// loaded. Asked for once on a data home: a later run's Enter BYOD loads it
// without the question and starts BYOD; a load that fails asks again next time.
TEST_F(ControlByodWidgetTest, TheDriverIsAskedForOnceOnADataHome) {
  // A run: the main window with its BYOD page, the driver not loaded.
  const auto run = [&]() -> ControlByodWidget* {
    // Closes the previous window to imitate a new run of the application, while the fixture and
    // its data home stay. The recorded calls stay too, so the counts below run on from 1 to 4.
    // Only the panel returned by the latest run may be used.
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    Set([](Room& r) { r.driverInstalled = false; });
    ControlByodWidget* panel = OpenPanel();
    if (!panel) return nullptr;
    auto* enter = FindWidget<QPushButton>(panel, "ByodBtn");
    // The start button is awaited before the click, because a click on a button not yet shown
    // would not act as a user's.
    EXPECT_TRUE(enter && WaitUntilUi([&] { return enter->isVisible(); }));
    if (!enter) return nullptr;
    QTest::mouseClick(enter, Qt::LeftButton);
    return panel;
  };
  const auto finishInstallation = [&](ControlByodWidget* panel) {
    // The Room changes before the event, since the panel asks whether the driver is there when the
    // finish arrives.
    Set([](Room& r) { r.driverInstalled = true; });
    Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::InstallFinished, true); });
  };

  // First run: the question; the user installs; BYOD starts.
  ControlByodWidget* panel = run();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(OpenDialogsOf(DialogByodDriverInstall), 1);
  emit OpenDialogOf(DialogByodDriverInstall)->Confirm();
  ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverInstall);
  ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverInstall); }));
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 1; }));
  finishInstallation(panel);
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartByod") == 1; }));

  // Second run: no question; the driver loads and BYOD starts.
  panel = run();
  ASSERT_NE(panel, nullptr);
  // This call comes from the click alone; no dialog was confirmed in this run.
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 2; }));
  EXPECT_TRUE(panel->IsInstallingDriver());
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 0) << "asked again";
  SaveScreenshot(window, "DriverLoading");
  finishInstallation(panel);
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartByod") == 2; }));
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 0);

  // Third run: the load fails (no sound server, say): the failure, no question.
  panel = run();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 3; }));
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 0);
  // The failed load is also what makes the panel forget the earlier installation, so the fourth
  // run asks again.
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::Installing, false); });
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverFailed), 1);
  ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverFailed);
  ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverFailed); }));

  // Fourth run: asked again; an installation that ends without the driver up
  // brings the question back rather than loading again and again.
  panel = run();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(OpenDialogsOf(DialogByodDriverInstall), 1);
  emit OpenDialogOf(DialogByodDriverInstall)->Confirm();
  ProjectionDialogMgr::Instance()->CloseDialog(DialogByodDriverInstall);
  ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(DialogByodDriverInstall); }));
  ASSERT_TRUE(WaitUntilUi([&] { return CallsOf("StartInstallDriver") == 4; }));
  // States outright that the driver did not come up although the installation reports its finish.
  Set([](Room& r) { r.driverInstalled = false; });
  Deliver(panel, [] { Adapter()->onDriverInstallState(marl::byod::InstallFinished, true); });
  EXPECT_EQ(OpenDialogsOf(DialogByodDriverInstall), 1);
  // Still 4 and 2: the question is back, but the panel has neither begun another installation nor
  // started BYOD.
  EXPECT_EQ(CallsOf("StartInstallDriver"), 4);
  EXPECT_EQ(CallsOf("StartByod"), 2);
}

// Follows the controls in both directions: the room's reports set their look, and the user's
// changes go to the room, limited in rate by the panel's judge.
TEST_F(ControlByodWidgetTest, RoomDeviceControlsFollowTheRoomAndArePaced) {
  Set([](Room& r) { r.capability.cameraAvailable = r.capability.micAvailable = r.capability.spkAvailable = true; });
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  auto* micIcon = FindWidget<QWidget>(panel, "BtnIconlMicrophone");
  auto* micBtn = FindWidget<QPushButton>(panel, "ContentMicrophoneBtn");
  auto* micText = FindWidget<zxLabel>(panel, "ControlMicrophoneWidget/ControlTextLbl");
  auto* camIcon = FindWidget<QWidget>(panel, "BtnIconlCamera");
  auto* camBtn = FindWidget<QPushButton>(panel, "ContentCameraBtn");
  auto* camText = FindWidget<zxLabel>(panel, "ControlCameraWidget/ControlTextLbl");
  auto* spkBtn = FindWidget<QPushButton>(panel, "AudioControlBtn");
  auto* spkText = FindWidget<zxLabel>(panel, "AudioWidget/ControlTextLbl");
  VolumeSlider* slider = panel->GetVolumeSlider();
  ASSERT_TRUE(micIcon && micBtn && micText && camIcon && camBtn && camText && spkBtn && spkText && slider);
  EXPECT_EQ(slider->objectName(), QStringLiteral("AudioSlider"));
  EXPECT_EQ(slider->orientation(), Qt::Horizontal);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(slider->cursor().shape(), Qt::PointingHandCursor);

  struct Row {
    bool available, muted;
    int volume;
  };
  // The third row is unavailable but not muted, and must look disabled all the same: a missing
  // device outranks its mute state.
  for (const Row& row : {Row{true, true, 30}, Row{true, false, 70}, Row{false, false, 10}}) {
    SCOPED_TRACE(::testing::Message() << "available " << row.available << " muted " << row.muted);
    ByodCapability capability;
    capability.cameraAvailable = capability.micAvailable = capability.spkAvailable = row.available;
    capability.status.cameraMute = capability.status.micMute = capability.status.spkMute = row.muted;
    capability.status.spkVol = row.volume;
    Deliver(panel, [&] { Adapter()->onByodCapability(capability); });
    const char* type = !row.available ? "Disable" : row.muted ? "Close" : "Open";
    EXPECT_EQ(TypeOf(micIcon), type);
    EXPECT_EQ(TypeOf(camIcon), type);
    // The speaker button's style is written "open" in lower case, unlike "Open" for the microphone
    // and the camera; the comparison is case sensitive.
    EXPECT_EQ(TypeOf(spkBtn), !row.available ? "Disable" : row.muted ? "Close" : "open");
    EXPECT_EQ(TypeOf(slider), row.available ? "nor" : "Disable");
    EXPECT_EQ(KeyOf(micText), !row.available ? "talk.Microphone abnormality" : row.muted ? "talk.unMute" : "talk.Mute");
    EXPECT_EQ(KeyOf(camText), !row.available ? "talk.Camera abnormali"
                              : row.muted    ? "talk.Open Video"
                                             : "talk.Close Video");
    EXPECT_EQ(KeyOf(spkText), row.available ? "talk.Volumen" : "talk.Audio abnormality");
    // The casts give the list one common type, without which it could not be formed from buttons
    // and a slider.
    for (QWidget* control : {static_cast<QWidget*>(micBtn), static_cast<QWidget*>(camBtn),
                             static_cast<QWidget*>(spkBtn), static_cast<QWidget*>(slider)}) {
      EXPECT_EQ(control->isEnabled(), row.available) << control->objectName().toStdString();
    }
    for (const char* mark : {"CameraIconLbl", "CameraTextLbl", "MicrophoneIconLbl", "AudioIconLbl"}) {
      EXPECT_EQ(FindWidget<QWidget>(panel, mark)->isHidden(), !row.available) << mark;
    }
    // The volume is compared only for an available speaker; for an unavailable one nothing is
    // demanded of the slider's value.
    if (row.available) {
      EXPECT_EQ(slider->value(), row.volume);
    }
  }
  // The room's status alone, capability kept.
  ByodCapability capability;
  capability.cameraAvailable = capability.micAvailable = capability.spkAvailable = true;
  Deliver(panel, [&] { Adapter()->onByodCapability(capability); });

  // BYOD off: a change shows and is kept, nothing is sent; the room's next
  // status overwrites it.
  // The panel is hidden while BYOD runs: its buttons' clicks come as signals.
  emit micBtn->clicked();
  EXPECT_TRUE(panel->Status().micMute);
  EXPECT_EQ(TypeOf(micIcon), "Close");
  EXPECT_EQ(KeyOf(micText), "talk.unMute");
  emit spkBtn->clicked();
  EXPECT_TRUE(panel->Status().spkMute);
  // Muting the speaker also changes the slider's look, although the slider itself was not touched.
  EXPECT_EQ(TypeOf(slider), "Close");
  // Waits for the judge to finish before looking, because a held-back change would be sent only at
  // its end and an earlier check would prove nothing.
  ASSERT_TRUE(WaitUntilUi([&] { return !panel->GetJudge()->isJudging(); }));
  EXPECT_TRUE(ControlsSent().empty());
  ByodStatusInfo status;
  status.spkVol = 55;
  Deliver(panel, [&] { Adapter()->onByodStatusInfoChanged(status); });
  EXPECT_FALSE(panel->Status().micMute);
  EXPECT_FALSE(panel->Status().spkMute);
  EXPECT_EQ(TypeOf(micIcon), "Open");
  EXPECT_EQ(slider->value(), 55);

  // BYOD on: a 100-step drag sends at once and once more at the judge's end.
  Open(panel);
  // Starts the drag from a known value: with volume 0 and a press at 400, position 401 gives 1 and
  // position 500 gives 100.
  status.spkVol = 0;
  Deliver(panel, [&] { Adapter()->onByodStatusInfoChanged(status); });
  ASSERT_EQ(slider->value(), 0);
  // The judge must be at rest when the drag begins, otherwise the first step would be held back
  // too and the counts below would not hold.
  ASSERT_TRUE(WaitUntilUi([&] { return !panel->GetJudge()->isJudging(); }));
  const std::size_t sentBefore = ControlsSent().size();
  // Only the global x changes; the local position stays at 10, 5 throughout. The drag therefore
  // works only if the slider reckons with global positions. As in Qt's own events, a move names no
  // changed button and a release lists no held one.
  const auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
    const QPointF local(10, 5);
    QMouseEvent event(type, local, QPointF(x, 300), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &event);
  };
  send(QEvent::MouseButtonPress, 400, Qt::LeftButton);
  for (int x = 401; x <= 500; ++x) send(QEvent::MouseMove, x, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 500, Qt::NoButton);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(panel->Status().spkVol, 100);
  // Both conditions are needed: the second message may leave only when the judge ends, and the
  // exact count is compared once nothing is held back any more.
  ASSERT_TRUE(WaitUntilUi([&] { return !panel->GetJudge()->isJudging() && ControlsSent().size() >= sentBefore + 2; }));
  const auto sent = ControlsSent();
  ASSERT_EQ(sent.size(), sentBefore + 2);
  // Of the 100 changes only two are sent: the first one, 1, at once, and the value current at the
  // judge's end, 100. The steps in between are dropped, but the last is not lost.
  EXPECT_EQ(sent[sentBefore].spkVol, 1);
  EXPECT_EQ(sent.back().spkVol, 100);

  // The mute buttons are paced the same way.
  emit camBtn->clicked();
  ASSERT_TRUE(WaitUntilUi([&] { return ControlsSent().size() == sentBefore + 3; }));
  EXPECT_TRUE(ControlsSent().back().cameraMute);
}

// Tests the slider alone, without the panel. Each step states the value, the press offset and the
// look expected after its event, so the order of the steps matters.
TEST_F(ControlByodWidgetTest, VolumeSliderMovesOneStepPerPixelOfADrag) {
  VolumeSlider slider;
  slider.setOrientation(Qt::Horizontal);
  slider.setRange(0, 100);
  slider.resize(200, 20);
  slider.show();
  ASSERT_TRUE(WaitUntilUi([&] { return slider.isVisible(); }));
  // -1 is the offset at rest, before any press.
  EXPECT_EQ(slider.PressOffset(), -1);
  const auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(100, 10), QPointF(x, 300), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &event);
  };
  struct Step {
    QEvent::Type type;
    int x;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    // The offset is the press position minus the value at that moment, and a move sets the value
    // to its position minus the offset, kept within 0 to 100. A press at 200 with value 40 gives
    // 160; then 230 gives 70, 150 gives -10 and so 0, and 300 gives 140 and so 100. For the late
    // press, 99 minus 100 is -1, and 59 gives 60. As -1 also means no press, the offset alone
    // cannot tell whether a drag is running.
    int value, offset;
    const char* style;
  };
  // The starting value from which the first offsets in the table follow.
  slider.setValue(40);
  const Step steps[] = {
      // A move with no press recorded, and a right press, change nothing.
      {QEvent::MouseMove, 250, Qt::NoButton, Qt::LeftButton, 40, -1, ""},
      {QEvent::MouseButtonPress, 250, Qt::RightButton, Qt::RightButton, 40, -1, ""},
      {QEvent::MouseButtonPress, 200, Qt::LeftButton, Qt::LeftButton, 40, 160, "Select"},
      {QEvent::MouseMove, 230, Qt::NoButton, Qt::LeftButton, 70, 160, "Select"},
      {QEvent::MouseMove, 150, Qt::NoButton, Qt::LeftButton, 0, 160, "Select"},
      {QEvent::MouseMove, 300, Qt::NoButton, Qt::LeftButton, 100, 160, "Select"},
      {QEvent::MouseMove, 210, Qt::NoButton, Qt::NoButton, 100, 160, "Select"},  // no button held
      {QEvent::MouseButtonRelease, 210, Qt::LeftButton, Qt::NoButton, 100, -1, "nor"},
      {QEvent::MouseMove, 180, Qt::NoButton, Qt::LeftButton, 100, -1, "nor"},
      // A press one pixel left of the value still drags.
      {QEvent::MouseButtonPress, 99, Qt::LeftButton, Qt::LeftButton, 100, -1, "Select"},
      {QEvent::MouseMove, 59, Qt::NoButton, Qt::LeftButton, 60, -1, "Select"},
      {QEvent::MouseButtonRelease, 59, Qt::LeftButton, Qt::NoButton, 60, -1, "nor"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "event " << step.type << " x " << step.x);
    send(step.type, step.x, step.button, step.buttons);
    EXPECT_EQ(slider.value(), step.value);
    EXPECT_EQ(slider.PressOffset(), step.offset);
    EXPECT_EQ(TypeOf(&slider), step.style);
  }
}

// The room reports BYOD as on after the quit request, and both events would normally open the
// view. Neither the signal nor the view may react any more.
TEST_F(ControlByodWidgetTest, AfterTheQuitRequestTheLibrarysEventsAreIgnored) {
  ControlByodWidget* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
  QSignalSpy starts(panel, &ControlByodWidget::SignalByodStart);
  // Sent before the Room changes, so everything that follows falls after the request.
  emit window->SignalTryQuitApp();
  Set([](Room& r) { r.state = marl::byod::ByodStateOn; });
  Deliver(panel, [] { Adapter()->onByodStateEx(marl::byod::ByodStateOn, marl::byod::ByodErrorNone); });
  Deliver(panel, [] { Adapter()->onByodAvailableState(marl::byod::Available); });
  EXPECT_EQ(starts.count(), 0);
  EXPECT_EQ(panel->ViewKind(), ControlByodWidget::kClosed);
}

}  // namespace
