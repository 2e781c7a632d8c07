// The settings dialog on a real display: what each control writes, the
// language list, the pod reset and the Type-C note.

#include <gtest/gtest.h>

// The framework's headers use "signals" and "slots" as names: before Qt's.
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/base/module/module_manager.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "beamora/testing/module_fakes/fake_bluetooth.h"
#include "beamora/testing/module_fakes/fake_ultrasound.h"
#include "marl/bluetooth/bluetooth.h"
#include "marl/dpx_device/dpx_device.h"
#include "marl/ultrasound/ultrasound.h"
#include "marl/ultrasound/ultrasound_sync_api.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/pulse_server.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "dialog_test_support.h"
#include "main_window/app_frame_window.h"
#include "main_window/setting_dialog.h"
#include "pairing/find_device_widget.h"
#include "marlui/desktop_permissions.h"
#include "marlui/zx_buttons.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "services/progress_dialog_ex.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;
using marl::client_api::test::RegisteredModule;

// Base of the dialog tests. The dialog and the language manager are singletons that outlast a test
// body, so TearDown removes the one and puts the other back to English. The profile is a member
// and therefore exists before SetUp and until after TearDown.
class SettingDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    zxTranslateMgr::GetInstance()->SetCurLangCfg("en");
  }
  void TearDown() override {
    // Some tests delete the dialog themselves; they count on Instance() then giving null, for
    // which delete does nothing.
    delete SettingDialog::Instance();
    zxTranslateMgr::GetInstance()->SetCurLangCfg("en");
  }

  // Shows the dialog the way the application does and returns a guarded pointer, which turns null
  // when the dialog is deleted. Without a dialog the result is null, so callers assert on it
  // first; a styling failure is reported but does not stop the test.
  QPointer<SettingDialog> Open() {
    ShowSettingDialog();
    QPointer<SettingDialog> dialog = SettingDialog::Instance();
    if (dialog) {
      EXPECT_TRUE(beamora::testing::StyleDialog(dialog, "ModuleCheckTitle"));
    }
    return dialog;
  }

  beamora::testing::TempProfile m_profile;
};

// Checks the opening state, then works through a list of clicks and reads the stored key after
// each, without any wait or closing of the dialog in between.
TEST_F(SettingDialogTest, EachControlWritesItsKeyAtOnce) {
  auto* env = PublicEnv::Instance();
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->property("type").toString(), "SupportNearDiscovery");
  EXPECT_FALSE(FindWidget<QPushButton>(dialog, "ResetBtn")->isVisible()) << "the missing key is discovery mode here";
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"ConTextTitle", "common.Language"},
               {"ModuleCheckTitle", "setting.Show application windows to others"},
               {"MinAndCloseCheckBox", "setting.Minimize to the system tray without exiting the program"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());

  // The share and the acceleration option use the same object names and are told apart by index,
  // as are the two close choices. Adding or moving a row of these names in the dialog can shift
  // the indices.
  auto* share = FindWidget<QCheckBox>(dialog, "BoxWidget/ModuleCheckBox", 0);
  auto* shareTitle = FindWidget<QLabel>(dialog, "BoxWidget/ModuleCheckTitle", 0);
  auto* accel = FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1);
  auto* accelTitle = FindWidget<QLabel>(dialog, "ModuleCheckTitle", 1);
  auto* minimize = FindWidget<QCheckBox>(dialog, "MinAndCloseCheckBox", 0);
  auto* exit = FindWidget<QCheckBox>(dialog, "MinAndCloseCheckBox", 1);
  ASSERT_TRUE(share && shareTitle && accel && accelTitle && minimize && exit);
  EXPECT_TRUE(share->isChecked());
  EXPECT_FALSE(accel->isChecked());
  // The choice in force is the disabled one, so it cannot be clicked away; choosing the other one
  // swaps which of the two is enabled.
  EXPECT_FALSE(minimize->isEnabled()) << "minimise is the choice in force";

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* key;
    bool expected;
  };
  // The steps build on each other and their order matters. The share option starts on, its box
  // turns it off and its title turns it on again. The minimise choice starts disabled, and click()
  // does nothing on a disabled button, so the exit choice has to come before it.
  const Step steps[] = {
      {"share box", [&] { share->click(); }, "cast.share_app_windows.enable", false},
      {"share title", [&] { QTest::mouseClick(shareTitle, Qt::LeftButton); }, "cast.share_app_windows.enable", true},
      {"acceleration title", [&] { QTest::mouseClick(accelTitle, Qt::LeftButton); }, "video.hardware_accelerate", true},
      {"acceleration box", [&] { accel->click(); }, "video.hardware_accelerate", false},
      {"exit choice", [&] { exit->click(); }, "general.ui_minimize_on_close", false},
      {"minimise choice", [&] { minimize->click(); }, "general.ui_minimize_on_close", true},
  };
  for (const auto& step : steps) {
    step.act();
    // The default passed is the opposite of the expected value, so a key that was not written
    // fails: for an expected false the default is true, and just a stored false passes.
    EXPECT_EQ(env->GetProfile(step.key, !step.expected), step.expected) << step.what;
  }
  // Every option was switched there and back except that acceleration ends off as it began, so the
  // controls must look as they did at opening.
  EXPECT_TRUE(share->isChecked());
  EXPECT_FALSE(minimize->isEnabled());
  EXPECT_TRUE(exit->isEnabled());
}

TEST_F(SettingDialogTest, AccelerationOnAtOpeningIsLoggedAndWrittenBack) {
  PublicEnv::Instance()->SetProfile("video.hardware_accelerate", true);
  // The capture starts before the dialog opens, since the line is written during opening and not
  // by a click.
  beamora::testing::UiLogCapture log;
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1)->isChecked());
  EXPECT_EQ(log.Count("SettingDialog", {"Set video hardware accelerate 1"}), 1);
  EXPECT_TRUE(PublicEnv::Instance()->GetProfile("video.hardware_accelerate", false));
}

// Chooses list items by index and compares the configured language and the log with the expected
// outcome, one new dialog per row.
TEST_F(SettingDialogTest, LanguageItemsSwitchOnlyAwayFromTheCurrentOne) {
  auto* tr = zxTranslateMgr::GetInstance();
  struct Row {
    const char* current;
    int chosen;
    const char* after;
  };
  // The items are 0 zh_CN, 1 en, 2 fr and 3 fr_CA. The language ja is not among them, so the box
  // falls back to item 0; choosing 0 then leaves ja alone, while choosing 1 switches to en. From
  // fr_CA the same item 0 is a real change and gives zh_CN.
  const Row rows[] = {{"ja", 0, "ja"}, {"ja", 1, "en"}, {"en", 1, "en"}, {"en", 3, "fr_CA"}, {"fr_CA", 0, "zh_CN"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.current) + " -> " + std::to_string(row.chosen));
    tr->SetCurLangCfg(row.current);
    QPointer<SettingDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    auto* combo = FindWidget<QComboBox>(dialog, "LangComboBox");
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(3).toStdString(), "French Canadien");
    EXPECT_EQ(combo->currentIndex(), QString(row.current) == "ja" ? 0 : combo->currentIndex());
    // Started after the opening, so the count below covers just the language change.
    beamora::testing::UiLogCapture log;
    dialog->LangChanged(row.chosen);
    EXPECT_EQ(tr->GetCurLangCfg().toStdString(), row.after);
    // One line for a real switch and none otherwise: ja with item 1 becomes en and gives 1, en
    // with item 1 stays en and gives 0.
    EXPECT_EQ(log.Count("SettingDialog", {"PROFILE_LANGUAGE"}), QString(row.after) == row.current ? 0 : 1);
    // The dialog is a singleton; it has to go so that the next row opens a new one under its own
    // starting language.
    delete dialog.data();
  }
}

// The window's own title is a finished text (the window manager shows it as
// given), in the language in force, also after a switch while it is open.
TEST_F(SettingDialogTest, TheWindowTitleIsTheTranslatedText) {
  // The directory holds a French table and nothing else, so the test does not depend on the
  // shipped translations.
  QTemporaryDir lang;
  ASSERT_TRUE(lang.isValid());
  QFile french(lang.filePath("fr.json"));
  ASSERT_TRUE(french.open(QIODevice::WriteOnly));
  french.write(R"({"common.Settings": "Paramètres"})");
  // Closing writes the buffered text to disk before the language manager has a reason to read it.
  french.close();
  auto* tr = zxTranslateMgr::GetInstance();
  tr->SetLangDir(lang.path());
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // There is no English table here, so the title comes from the key itself: common.Settings gives
  // Settings. A raw key in the title would fail.
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Settings");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"TitleLabel", "common.Settings"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "title").isEmpty());
  tr->SetCurLangCfg("fr");
  // Compared right after the switch without processing events, so the open dialog has to update
  // its title within the call.
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Paramètres"));
  // The dialog goes first, so that it does not follow the language back. The manager must then let
  // go of the directory, which is deleted when this test returns.
  delete dialog.data();
  tr->SetCurLangCfg("en");
  tr->SetLangDir(QString());
}

// Opens the dialog in pod pairing mode, where the reset button takes the place of the discovery
// section, with the framework running for the calls to the pod.
class SettingResetTest : public SettingDialogTest {
 protected:
  void SetUp() override {
    SettingDialogTest::SetUp();
    // The pod calls run on the framework's executors.
    m_framework = std::make_unique<beamora::testing::UiFramework>();
    // A fatal failure in SetUp makes the test framework skip the test body but still run TearDown,
    // which therefore has to cope with a half-finished start.
    ASSERT_TRUE(m_framework->Start());
    // Must be stored before the dialog opens, because the choice between reset button and
    // discovery section is made then.
    PublicEnv::Instance()->SetProfile("cast.device_pairing.enable", true);
  }
  // Reverse of SetUp: the dialog is deleted while the framework still runs, and the executors stop
  // last.
  void TearDown() override {
    SettingDialogTest::TearDown();
    m_framework.reset();
  }
  std::unique_ptr<beamora::testing::UiFramework> m_framework;
  // Presses reset and confirms; answers the progress dialog shown, if any.
  ProgressDialogEx* ResetAndConfirm(SettingDialog* dialog) {
    auto* reset = FindWidget<QPushButton>(dialog, "ResetBtn");
    EXPECT_TRUE(reset && reset->isVisible());
    // Pressed twice on purpose: the second press must not open another confirmation next to the
    // first, which the count below checks.
    reset->click();
    reset->click();
    EXPECT_EQ(dialog->findChildren<ProjectionMessageDialog*>().size(), 1) << "one confirmation";
    auto* confirm = FindWidget<QPushButton>(dialog, "ProjectionMessageDialog/ConfirmBtn");
    EXPECT_NE(confirm, nullptr);
    // The expectation above does not end the function, and an assertion cannot be used in one that
    // returns a value, so null is handled by hand.
    if (!confirm) return nullptr;
    confirm->click();
    // Null when no progress dialog exists at this moment, which is what the failure cases expect.
    return dialog->findChild<ProgressDialogEx*>();
  }
};

TEST_F(SettingResetTest, AnAcceptedResetShowsTheProgressOverTheDialog) {
  // Modules another test left filed would answer first.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  auto fake = std::make_shared<beamora::testing::FakeDpxDevice>();
  RegisteredModule<marl::dpx_device::DpxDevice> registered(fake);
  // The answer is in place before the dialog opens, so the confirmed reset finds it ready.
  fake->Answer(true);
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"ResetBtn", "common.Reset"}}));
  EXPECT_FALSE(dialog->property("type").isValid()) << "no discovery section in pod pairing mode";
  EXPECT_EQ(dialog->findChild<QWidget*>("Setting_NearbyDiscovery"), nullptr);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "pod").isEmpty());
  ProgressDialogEx* progress = ResetAndConfirm(dialog);
  ASSERT_NE(progress, nullptr);
  // Two presses of the button and one confirmation must add up to a single call to the module.
  EXPECT_EQ(fake->Calls().size(), 1u);
  // The progress dialog already exists when the confirmation returns but may become visible later,
  // hence the wait.
  EXPECT_TRUE(WaitUntilUi([&] { return progress->isVisible(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"Text", "setting.Resetting"}}));
  EXPECT_FALSE(FindWidget<QPushButton>(progress, "Light")->isVisible()) << "no cancel";
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "resetting").isEmpty());
}

// Covers both ways a reset can fail, a module that says no and no module at all, and expects the
// same warning for both.
TEST_F(SettingResetTest, ARefusedOrUnansweredResetShowsTheFailureToast) {
  auto* tips = TipsMgr::instance();
  for (bool withModule : {true, false}) {
    SCOPED_TRACE(withModule ? "module answers false" : "no module");
    beamora::testing::ToastSpy toasts(tips);
    ASSERT_TRUE(toasts.IsValid());
    // Empties the module registry on each pass, so that the second one really finds no module.
    marl::base::module::ModuleManager::GetInstance()->Clear();
    auto fake = std::make_shared<beamora::testing::FakeDpxDevice>();
    // Held by pointer so that registering can depend on the pass and still last until the end of
    // it.
    std::unique_ptr<RegisteredModule<marl::dpx_device::DpxDevice>> registered;
    if (withModule) {
      registered = std::make_unique<RegisteredModule<marl::dpx_device::DpxDevice>>(fake);
      fake->Answer(false);
    }
    QPointer<SettingDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    // A failed reset must have left no progress dialog by the time the confirming click returns.
    EXPECT_EQ(ResetAndConfirm(dialog), nullptr);
    // The toast may come later than the click, so its arrival is awaited before it is read.
    ASSERT_TRUE(toasts.WaitForRequests(1));
    const auto tip = toasts.Request(0).value<ShowTipInfo>();
    EXPECT_EQ(tip.eTopTipType, TOP_TIP_WARNING);
    // The tip may carry a translation key instead of finished text, so it is compared after going
    // through the language manager, as a user would read it.
    EXPECT_EQ(zxTranslateMgr::GetInstance()->GetTranslateResult(tip.strText), "Device reset failed");
    delete dialog.data();
  }
}

TEST_F(SettingDialogTest, AHardCodePodDisablesTheShareWindowsOption) {
  // The window looks for the session bus when constructed. An address without a daemon keeps this
  // test off the desktop's real bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
  auto window = std::make_unique<AppFrameWindow>();
  DpxInfo pod;
  pod.hardCode = true;
  // The pod has to be set before the dialog opens, since the state of the share option is checked
  // straight after opening.
  window->SetDpxInfo(pod);
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* share = FindWidget<QCheckBox>(dialog, "BoxWidget/ModuleCheckBox", 0);
  EXPECT_FALSE(share->isEnabled());
  EXPECT_FALSE(FindWidget<QLabel>(dialog, "BoxWidget/ModuleCheckTitle", 0)->isEnabled());
  EXPECT_TRUE(FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1)->isEnabled());
  // Looks within the first box alone, so that a note attached to another section would not be
  // counted for the share option.
  const auto notes = FindWidget<QWidget>(dialog, "BoxWidget", 0)->findChildren<ToolTipButtonWrapper*>();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0]->GetTipText(), "This setting does not take effect in Type-C projection scenarios.");
  // A click on the disabled box must change nothing. The default of true below stands for an
  // unwritten key, so just a stored false would fail.
  share->click();
  EXPECT_TRUE(PublicEnv::Instance()->GetProfile("cast.share_app_windows.enable", true));
  // The window is a local and ends with this body, before TearDown, so the dialog is deleted here
  // while the window still exists.
  delete dialog.data();
}

// The discovery section over a scripted ultrasound module (the Bluetooth
// library answers "module not init", so its row is not built): switch
// sequences against the profile values, the ultrasound calls, the rows shown
// and the microphone prompt.
class SettingDiscoveryTest : public SettingDialogTest {
 protected:
  void SetUp() override {
    SettingDialogTest::SetUp();
    m_framework = std::make_unique<beamora::testing::UiFramework>();
    ASSERT_TRUE(m_framework->Start());
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  // The order matters: open prompts are closed before the dialog they belong to, the dialog goes
  // while the framework runs, and the sound server and its environment come last, when nothing
  // made by the test needs them.
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    SettingDialogTest::TearDown();
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
    ForgetMicrophoneAnswerForTest();
    m_framework.reset();
    if (m_sound) {
      m_sound->Discard();
      // An empty optional means the variable was not set before, so it is removed and not set to
      // an empty value.
      for (const auto& [name, value] : m_soundEnvironment) {
        if (value) {
          qputenv(name, *value);
        } else {
          qunsetenv(name);
        }
      }
    }
  }
  // Points this process's sound clients at a private sound server that has
  // no source: the microphone is allowed but there is none to open. The
  // environment it replaces comes back at the end.
  // The daemon's error; empty once it answers.
  std::string UseSoundServerWithoutInput() {
    // Several cases of one test need the server. Later calls reuse the first one and leave the
    // saved environment alone; saving again would record the private server's values as the
    // originals.
    if (m_sound) return m_sound->Running() ? std::string() : m_sound->Error();
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) {
      m_soundEnvironment.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                            : std::nullopt);
    }
    // Created and started after the variables are saved, so that the saved values are those from
    // before.
    m_sound = std::make_unique<beamora::testing::PulseServer>();
    return m_sound->Start() ? std::string() : m_sound->Error();
  }
  std::unique_ptr<beamora::testing::UiFramework> m_framework;
  std::unique_ptr<beamora::testing::PulseServer> m_sound;
  // The names are string literals and live as long as the program, so plain pointers are enough.
  std::vector<std::pair<const char*, std::optional<QByteArray>>> m_soundEnvironment;
};

// Runs each case with its own module, search and dialog: store the values, start a search, open
// the dialog, click, end the search, click again, then compare rows, profile, library calls and
// prompts.
TEST_F(SettingDiscoveryTest, SwitchSequencesGiveProfileValuesAndRows) {
  // The values index the array of widget paths further down, so both must keep the same order.
  enum Row { kMaster, kAuto, kUltrasound };
  // kMissing: allowed, but the sound server has no input to open.
  enum Microphone { kRefused, kAllowed, kMissing };
  // One table row: the state before opening, the clicks, and the state expected afterwards.
  struct Case {
    const char* name;
    Microphone microphone;
    bool discoveryStored;  // cast.device_discovery.enable before opening
    bool autoStored;       // projection.device_discovery (user layer) before opening
    bool ultrasoundOn;     // the library's ultrasound switch before opening
    std::vector<Row> clicks;
    bool master;  // row, stored value and sub-panel shown
    bool autoSearch;
    bool ultrasound;  // row and the last value handed to the library
    int prompts;      // microphone prompts open
    int stops;        // detector stops, the search's end included: a listening one once, an idle one never
    // The default lets the rows that have no late clicks leave this field out.
    std::vector<Row> clicksAfterSearch = {};  // once the search has ended
  };
  // A stop is expected exactly where the microphone is allowed and reception was on at the start,
  // because just then does the search listen. Clicking ultrasound off, on and off again still
  // gives 1, as the detector is not restarted. With a refused microphone two ultrasound clicks ask
  // twice but leave one prompt open.
  const Case cases[] = {
      {"defaults: every switch on", kAllowed, true, true, true, {}, true, true, true, 0, 1},
      {"every sub-switch off turns the master off", kAllowed, true, true, true, {kAuto, kUltrasound}, false, false, false, 0, 1},
      {"one sub-switch off keeps the master", kAllowed, true, true, true, {kUltrasound}, true, true, false, 0, 1},
      {"ultrasound off, on and off again", kAllowed, true, true, true, {kUltrasound, kUltrasound, kUltrasound}, true, true,
       false, 0, 1},
      {"ultrasound off once the search has ended stops nothing more", kAllowed, true, true, true, {}, true, true, false, 0, 1,
       {kUltrasound}},
      {"opening with every sub-switch off shows the master off", kAllowed, true, false, false, {}, false, false, false, 0, 0},
      {"the master on turns every sub-switch on", kAllowed, true, false, false, {kMaster}, true, true, true, 0, 0},
      {"the master off turns every sub-switch off", kAllowed, true, true, true, {kMaster}, false, false, false, 0, 1},
      {"no microphone: the library's ultrasound is switched off at opening", kRefused, true, true, true, {}, true, true,
       false, 0, 0},
      {"no microphone: ultrasound on reverts and prompts once", kRefused, true, true, false, {kUltrasound, kUltrasound},
       true, true, false, 1, 0},
      {"no microphone: the master on leaves ultrasound off, one prompt", kRefused, true, false, false,
       {kMaster, kMaster, kMaster}, true, true, false, 1, 0},
      {"no microphone device: the stored ultrasound choice is shown and kept", kMissing, true, true, true, {}, true, true,
       true, 0, 0},
      {"no microphone device: stored off, shown off", kMissing, true, true, false, {}, true, true, false, 0, 0},
      {"no microphone device: ultrasound off and on again keeps the choice, with the notice", kMissing, true, true, true,
       {kUltrasound, kUltrasound}, true, true, true, 1, 0},
  };
  // All cases share the fixture's one profile, so each sets every stored value it depends on
  // instead of trusting what the previous clicks left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.microphone == kMissing) {
      if (const std::string error = UseSoundServerWithoutInput(); !error.empty()) {
        BEAMORA_FIXTURE_UNAVAILABLE("PulseAudio daemon: " + error);
      }
      SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
      AnswerMicrophoneAccess(true);
      // Checks the precondition itself: without it the case would run as an ordinary allowed
      // microphone and prove nothing about the missing one.
      ASSERT_TRUE(IsMicrophoneMissing());
    } else {
      SetPermissionAnswerForTest(PermissionKind::kMicrophone, c.microphone == kAllowed);
    }
    PublicEnv::Instance()->SetProfile("cast.device_discovery.enable", c.discoveryStored);
    UserEnv::Instance()->SetProfile("projection.device_discovery", c.autoStored);
    auto fake = std::make_shared<beamora::testing::FakeUltrasound>();
    const bool initially = c.ultrasoundOn;
    // The answer is a fixed copy of the starting value and does not follow later set calls. What
    // the dialog handed over is therefore read from the recorded calls below.
    fake->SetScript([initially](const auto& call) -> std::any {
      if (call.name == "GetUltrasoundRecvEnable") return initially;
      return {};
    });
    RegisteredModule<marl::ultrasound::Ultrasound> registered(fake);
    // The pairing page's search runs meanwhile (it listens with the
    // microphone and reception on).
    FindDeviceWidget search(nullptr);
    // Started before the dialog opens, so that switching ultrasound off meets a detector that is
    // already listening.
    search.StartSearch();
    QPointer<SettingDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    auto* master = dialog->findChild<QWidget*>("Setting_NearbyDiscovery");
    auto* panel = dialog->findChild<QWidget*>("Setting_SubDiscoveryWidget");
    ASSERT_TRUE(master && panel);
    EXPECT_EQ(dialog->findChild<QWidget*>("Setting.Bluetooth"), nullptr) << "Bluetooth not ready: no row";
    const char* const paths[] = {"Setting_NearbyDiscovery/ModuleCheckBox", "Setting_AutoDiscovery/ModuleCheckBox",
                                 "Setting_Ultrasound/ModuleCheckBox"};
    // The box is looked up anew for every click. A failed assertion leaves just this lambda, and
    // the checks after it still run.
    const auto click = [&](const std::vector<Row>& rows) {
      for (Row row : rows) {
        auto* box = FindWidget<QCheckBox>(dialog, paths[row]);
        ASSERT_NE(box, nullptr) << paths[row];
        box->click();
      }
    };
    click(c.clicks);
    // Splits the clicks in two. In the case where ultrasound is switched off after this point, the
    // end of the search is the one expected stop and the late click must not add a second.
    search.FinishSearch(false);
    click(c.clicksAfterSearch);
    EXPECT_EQ(FindWidget<QCheckBox>(dialog, paths[kMaster])->isChecked(), c.master);
    EXPECT_EQ(!panel->isHidden(), c.master) << "the sub-panel shows while the master is on";
    // The stored value has to match the row as well. In the case that opens with every sub-switch
    // off, true is stored and nothing is clicked, yet false is expected, so opening the dialog has
    // to write it.
    EXPECT_EQ(PublicEnv::Instance()->GetProfile("cast.device_discovery.enable", !c.master), c.master);
    EXPECT_EQ(FindWidget<QCheckBox>(dialog, paths[kAuto])->isChecked(), c.autoSearch);
    EXPECT_EQ(UserEnv::Instance()->GetProfile("projection.device_discovery", !c.autoSearch), c.autoSearch);
    EXPECT_EQ(FindWidget<QCheckBox>(dialog, paths[kUltrasound])->isChecked(), c.ultrasound);
    std::optional<bool> handed;
    for (const auto& call : fake->Calls()) {
      // Later calls overwrite earlier ones, which leaves the last value handed over. The cast
      // needs exactly the recorded argument type and throws on any other.
      if (call.name == "SetUltrasoundRecvEnable") handed = std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments));
    }
    // If the library was not called, its starting value still holds. With a refused microphone and
    // ultrasound on at the start, false is expected, so a call with false must have been made.
    EXPECT_EQ(handed.value_or(c.ultrasoundOn), c.ultrasound);
    // The stop is asynchronous: it reaches the module on its executor.
    EXPECT_TRUE(WaitUntilUi([&] { return fake->CallCount("StopUltrasoundDetect") == c.stops; }))
        << fake->CallCount("StopUltrasoundDetect") << " stops";
    // A later call on the module's executor comes after every stop handed to it.
    marl::ultrasound::GetUltrasoundRecvEnable();
    // The wait above ends as soon as the number fits, at once for 0 expected stops. Counting again
    // after the executor has caught up finds a stop too many.
    EXPECT_EQ(fake->CallCount("StopUltrasoundDetect"), c.stops);
    EXPECT_EQ(dialog->findChildren<ProjectionMessageDialog*>().size(), static_cast<size_t>(c.prompts));
    EXPECT_EQ(ProjectionDialogMgr::Instance()->IsDialogShown(DialogMicPermission), c.prompts > 0);
    if (c.prompts > 0) {
      // The prompt is laid out by its own rules, not the settings dialog's.
      auto* prompt = dialog->findChild<ProjectionMessageDialog*>();
      ASSERT_NE(prompt, nullptr);
      auto* go = FindWidget<QPushButton>(prompt, "ConfirmBtn");
      ASSERT_NE(go, nullptr);
      // Waits for the layout: the button's lower right corner, converted to the prompt's
      // coordinates, must lie inside the prompt, so a button cut off at the edge fails.
      EXPECT_TRUE(WaitUntilUi(
          [&] { return go->isVisible() && prompt->rect().contains(go->mapTo(prompt, go->rect().bottomRight())); }));
      EXPECT_FALSE(beamora::testing::SaveScreenshot(prompt, "microphone").isEmpty());
    }
    // Of the cases above just one meets this, the one where the stored choice is shown and kept:
    // the others without a device have ultrasound off or a prompt open.
    if (c.microphone == kMissing && c.ultrasound && c.prompts == 0) {
      // The row as shown in each shipped language, picked in the language box.
      beamora::testing::ShippedLanguages languages;
      ASSERT_TRUE(languages.Ready());
      auto* box = FindWidget<QComboBox>(dialog, "LangComboBox");
      ASSERT_NE(box, nullptr);
      const char* const codes[] = {"zh_CN", "en", "fr", "fr_CA"};
      // Begins with an item other than the current English, so that every pick is a real change:
      // en to fr, fr_CA, zh_CN and back to en, where the next case expects to start.
      for (int item : {2, 3, 0, 1}) {
        const char* code = codes[item];
        SCOPED_TRACE(code);
        box->showPopup();
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(WaitUntilUi([&] { return list->isVisible(); }));
        // A view's items receive the mouse through its viewport, and visualRect gives viewport
        // coordinates, so the click goes there and to the middle of the item.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(item, 0)).center());
        // Waits for the popup to close as well, since an open list could cover the rows in the
        // screenshot.
        ASSERT_TRUE(WaitUntilUi(
            [&] { return zxTranslateMgr::GetInstance()->GetCurLangCfg() == code && !list->isVisible(); }));
        EXPECT_TRUE(FindWidget<QCheckBox>(dialog, paths[kUltrasound])->isChecked());
        EXPECT_TRUE(beamora::testing::ReadsInTable(dialog, beamora::testing::ShippedLanguages::Table(code)));
        EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, QStringLiteral("no_microphone.") + code).isEmpty());
      }
    }
    // Compares addresses, which works because the loop takes the cases by reference. The first
    // case has every switch on, so all row titles are on show.
    if (&c == &cases[0]) {
      EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
          dialog, {{"Setting_NearbyDiscovery/ModuleCheckTitle", "setting.Nearby Device Discovery"},
                   {"Setting_AutoDiscovery/ModuleCheckTitle", "setting.Automatically search for nearby devices"},
                   {"Setting_Ultrasound/ModuleCheckTitle", "setting.Ultrasound"}}));
      EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "discovery").isEmpty());
    }
    // Ends this case's prompts and dialog before the next one counts its own; a prompt left open
    // would be taken for a new one.
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    delete dialog.data();
  }
}

// The Bluetooth row over a scripted Bluetooth module: built only when the
// adapter can discover rooms, kept off while it is switched off (with the
// tip), part of the master's rule.
TEST_F(SettingDiscoveryTest, TheBluetoothRowFollowsTheAdapter) {
  using marl::bluetooth::BleSupportStatus;
  // Indexes the widget paths below, as in the test before, with the Bluetooth row added at the
  // end.
  enum Row { kMaster, kAuto, kUltrasound, kBluetooth };
  struct Case {
    const char* name;
    BleSupportStatus status;
    bool detectOn;  // the library's Bluetooth switch before opening
    // One value for both, so that a case can leave Bluetooth as the single sub-switch that decides
    // about the master.
    bool subOn;     // automatic search and ultrasound before opening
    std::vector<Row> clicks;
    bool rowBuilt;
    bool bluetooth;              // the row
    std::optional<bool> handed;  // the last value handed to the library; none: never called
    bool tip;
    bool master;
  };
  // With the adapter ready, clicking automatic search and ultrasound off keeps the master on
  // through Bluetooth alone; clicking Bluetooth off too turns it off and hands false to the
  // library. With the adapter switched off, three master clicks go on, off and on and must leave
  // one tip.
  const Case cases[] = {
      {"no Bluetooth: no row", marl::bluetooth::kBleNotSupported, true, true, {}, false, false, {}, false, true},
      {"no room discovery by it: no row", marl::bluetooth::kBleNoRoomDiscovery, true, true, {}, false, false, {}, false,
       true},
      {"ready: the row is on", marl::bluetooth::kBleReady, true, true, {}, true, true, {}, false, true},
      {"ready: Bluetooth alone keeps the master", marl::bluetooth::kBleReady, true, true, {kAuto, kUltrasound}, true,
       true, {}, false, true},
      {"ready: every sub-switch off turns the master off", marl::bluetooth::kBleReady, true, true,
       {kAuto, kUltrasound, kBluetooth}, true, false, false, false, false},
      {"switched off at opening: the library is told off", marl::bluetooth::kBleSwitchedOff, true, true, {}, true,
       false, false, false, true},
      {"switched off: the master on shows the tip once, Bluetooth stays off", marl::bluetooth::kBleSwitchedOff, false,
       false, {kMaster, kMaster, kMaster}, true, false, false, true, true},
      {"switched off: Bluetooth on shows the tip, the library is not called", marl::bluetooth::kBleSwitchedOff, false,
       true, {kBluetooth, kBluetooth}, true, false, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Granted in every case, so no microphone prompt can appear and the dialog count below covers
    // the Bluetooth tip alone.
    SetPermissionAnswerForTest(PermissionKind::kMicrophone, true);
    PublicEnv::Instance()->SetProfile("cast.device_discovery.enable", true);
    UserEnv::Instance()->SetProfile("projection.device_discovery", c.subOn);
    auto ultrasound = std::make_shared<beamora::testing::FakeUltrasound>();
    const bool subOn = c.subOn;
    ultrasound->SetScript([subOn](const auto& call) -> std::any {
      if (call.name == "GetUltrasoundRecvEnable") return subOn;
      return {};
    });
    auto bluetooth = std::make_shared<beamora::testing::FakeBluetooth>();
    const BleSupportStatus status = c.status;
    const bool detectOn = c.detectOn;
    // Both answers stay fixed for the whole case, so the adapter does not change state while the
    // dialog is open.
    bluetooth->SetScript([status, detectOn](const auto& call) -> std::any {
      if (call.name == "GetBluetoothSupportStatus") return status;
      if (call.name == "GetBluetoothDetectEnable") return detectOn;
      return {};
    });
    RegisteredModule<marl::ultrasound::Ultrasound> registeredUltrasound(ultrasound);
    RegisteredModule<marl::bluetooth::Bluetooth> registeredBluetooth(bluetooth);
    QPointer<SettingDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    // Has to agree before any click, because a case with a Bluetooth click needs the row to exist.
    ASSERT_EQ(dialog->findChild<QWidget*>("Setting.Bluetooth") != nullptr, c.rowBuilt);
    const char* const paths[] = {"Setting_NearbyDiscovery/ModuleCheckBox", "Setting_AutoDiscovery/ModuleCheckBox",
                                 "Setting_Ultrasound/ModuleCheckBox", "Setting.Bluetooth/ModuleCheckBox"};
    for (Row row : c.clicks) {
      auto* box = FindWidget<QCheckBox>(dialog, paths[row]);
      ASSERT_NE(box, nullptr) << paths[row];
      box->click();
    }
    if (c.rowBuilt) {
      EXPECT_EQ(FindWidget<QCheckBox>(dialog, paths[kBluetooth])->isChecked(), c.bluetooth);
    }
    std::optional<bool> handed;
    for (const auto& call : bluetooth->Calls()) {
      if (call.name == "SetBluetoothDetectEnable") handed = std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments));
    }
    // Compares the optionals themselves, so no call and a call with false are different results:
    // the ready case expects none, the adapter switched off at opening expects false.
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(ProjectionDialogMgr::Instance()->IsDialogShown(DialogBluetoothOff), c.tip);
    EXPECT_EQ(dialog->findChildren<ProjectionMessageDialog*>().size(), c.tip ? 1u : 0u);
    EXPECT_EQ(FindWidget<QCheckBox>(dialog, paths[kMaster])->isChecked(), c.master);
    // The key was stored as true before opening, so an expected false shows that the dialog wrote
    // it.
    EXPECT_EQ(PublicEnv::Instance()->GetProfile("cast.device_discovery.enable", !c.master), c.master);
    // The third case is the first in which the row is built and switched on, so its title can be
    // checked there.
    if (&c == &cases[2]) {
      EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"Setting.Bluetooth/ModuleCheckTitle", "setting.Bluetooth"}}));
      EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "bluetooth").isEmpty());
    }
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    delete dialog.data();
  }
}

}  // namespace
