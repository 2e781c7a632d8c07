// The developer options window on a real display: the values of an empty
// profile, what each switch and submit writes, the audio and BYOD debug
// switches and the end of developer mode.

#include <gtest/gtest.h>

// The framework's headers use "signals" and "slots" as names: before Qt's.
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/audio/audio.h"
#include "marl/base/module/module_manager.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "marl/video_profile/video_profile.h"
#include "marl/byod/byod.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/ui_log.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/wait.h"
#include "dialog_test_support.h"
#include "main_window/debug_mode_dialog.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;
using marl::client_api::test::RegisteredModule;

// Runs a test against the real dialog with developer mode switched on in a temporary profile. A
// test calls Open, finds the row or switch it needs by object name or title, acts on it as a user
// would, then reads the key back from PublicEnv. The dialog is a single shared instance, so
// TearDown closes it before the next test can meet it.
class DebugModeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { PublicEnv::Instance()->SetProfile("general.enable_dev_mode", true); }
  // Runs even when a fatal assertion has left the test body early, so a failed test does not hand
  // its open dialog to the next one.
  void TearDown() override { CloseDebugModeDialog(); }

  // Returns a QPointer because the dialog is destroyed outside the test's control: the pointer
  // turns null at that moment, and tests poll for it. It is also null when no instance was
  // created, so callers assert on it first.
  QPointer<DebugModeDialog> Open() {
    ShowDebugModeDialog();
    QPointer<DebugModeDialog> dialog = DebugModeDialog::Instance();
    if (dialog) {
      EXPECT_TRUE(beamora::testing::StyleDialog(dialog, "FPSWidget/ConTextTitle"));
    }
    return dialog;
  }
  // The edit of the row whose title starts with `title`.
  static QLineEdit* EditOf(QWidget* dialog, const QString& title) {
    for (auto* label : dialog->findChildren<QLabel*>("ConTextTitle")) {
      if (label->text().startsWith(title)) return label->parentWidget()->findChild<QLineEdit*>("ContactEdit");
    }
    return nullptr;
  }
  // Goes through the shared parent, because the submit buttons all carry the same object name and
  // can be told apart by their row alone. The edit must not be null.
  static QPushButton* SubmitOf(QLineEdit* edit) { return edit->parentWidget()->findChild<QPushButton*>("PashBtn"); }

  // Built before SetUp writes the first key and destroyed after TearDown has closed the dialog,
  // since gtest constructs a new fixture object for every test.
  beamora::testing::TempProfile m_profile;
};

TEST_F(DebugModeDialogTest, AnEmptyProfileShowsTheStartUpDefaults) {
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // The switches share one object name, so a switch is identified by its position in this list.
  // The other tests use the same positions; a switch added or moved in the dialog shifts them all.
  const auto switches = dialog->findChildren<QCheckBox*>("TouchCommitTlsCheckBox");
  ASSERT_EQ(switches.size(), 15);
  // The one switch that starts on: position 0, which SwitchesAndSubmitsWriteTheirKeys ties to
  // cast.touch.tcp.server.tls.
  EXPECT_TRUE(switches[0]->isChecked()) << "switch 1";
  for (int i = 1; i < switches.size(); ++i) EXPECT_FALSE(switches[i]->isChecked()) << i;
  EXPECT_FALSE(FindWidget<QCheckBox>(dialog, "DpxUcpUsbAuthCheckBox")->isChecked());
  struct Row {
    const char* title;
    const char* shown;
  };
  // Titles are matched as prefixes by EditOf, and the values are compared as the text the user
  // sees, not as numbers.
  const std::vector<Row> rows{{"Capture frame rate", "30"},        {"Capture resolution", "1920x1080"},
                              {"Device discovery time-out", "3"}, {"Detection threshold", "32"},
                              {"Maximum threshold", "0"},         {"Cache pool size", "300"},
                              {"Stack trace depth", "12"},        {"Print interval", "20"},
                              {"Initialise memory pool", "1"}};
  for (const auto& row : rows) {
    auto* edit = EditOf(dialog, QString::fromUtf8(row.title));
    ASSERT_NE(edit, nullptr) << row.title;
    EXPECT_EQ(edit->text().toStdString(), row.shown) << row.title;
  }
  // The limits below leak detection stay hidden while its switch is off; the click in
  // SwitchesAndSubmitsWriteTheirKeys makes them appear.
  EXPECT_FALSE(FindWidget<QWidget>(dialog, "LeakDetectWidget/LeakDetectWidget")->isVisible());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"ConTextTitle", "setting.Turn off developer mode"}, {"PashBtn", "common.Close"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
}

// In English every title, row, button and choice reads in English: no
// Chinese character anywhere, and the window title is the text of its key.
TEST_F(DebugModeDialogTest, TheEnglishDialogIsWrittenInEnglish) {
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // Tests UTF-16 units from 0x3000 up to 0x9FFF, which takes in CJK punctuation, kana and the
  // common ideographs: U+4E2D is caught, an accented Latin letter is not. An empty text counts as
  // not Chinese.
  const auto chinese = [](const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000 && c.unicode() < 0xA000; });
  };
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Developer Mode");
  std::vector<QString> shown;
  for (auto* label : dialog->findChildren<QLabel*>()) shown.push_back(label->text());
  // Check boxes and push buttons both derive from QAbstractButton, so one search collects the
  // texts of both.
  for (auto* button : dialog->findChildren<QAbstractButton*>()) shown.push_back(button->text());
  // The choices of a combo box are model items, not child widgets, so the two searches above
  // cannot see them.
  for (auto* box : dialog->findChildren<QComboBox*>()) {
    for (int i = 0; i < box->count(); ++i) shown.push_back(box->itemText(i));
  }
  // Keeps the loop below from passing on an empty or nearly empty dialog.
  ASSERT_GT(shown.size(), 30u);
  for (const QString& text : shown) EXPECT_FALSE(chinese(text)) << text.toStdString();
}

TEST_F(DebugModeDialogTest, SwitchesAndSubmitsWriteTheirKeys) {
  auto* env = PublicEnv::Instance();
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  const auto switches = dialog->findChildren<QCheckBox*>("TouchCommitTlsCheckBox");
  // Indexed by switch position. The null entries, 3 to 6, are the audio and BYOD switches, which
  // call modules instead of writing a key and have their own tests below.
  const char* const keys[] = {"cast.touch.tcp.server.tls",
                              "general.ui_minimize_on_close_dismiss_alert",
                              "general.ui_uninit_log_save",
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              "general.crash_dump_alert.enable",
                              "video.enable_yuv444_send",
                              "video.h265_encode_enable",
                              "media.trpt_enable",
                              "audio.ultrasonic.enable",
                              "video.capture_hardware_buffer.enable",
                              "video.encode_hardware_buffer.enable",
                              "talk.ultrasound.detect_dump"};
  ASSERT_EQ(switches.size(), 15);
  for (int i = 0; i < 15; ++i) {
    if (!keys[i]) continue;
    const bool before = switches[i]->isChecked();
    switches[i]->click();
    // The old state is passed as the default, so a click that stored nothing would read back as
    // `before` and fail. For switch 0, which starts on, the key must now hold false.
    EXPECT_EQ(env->GetProfile(keys[i], before), !before) << keys[i];
  }
  FindWidget<QCheckBox>(dialog, "DpxUcpUsbAuthCheckBox")->click();
  EXPECT_TRUE(env->GetProfile("dpx.ucp_usb_authentication.enable", false));

  auto* leak = FindWidget<QCheckBox>(dialog, "LeakDetectCheckBox");
  auto* limits = FindWidget<QWidget>(dialog, "LeakDetectWidget/LeakDetectWidget");
  // One click does two things: it stores the key and reveals the limit rows that the edits below
  // belong to.
  leak->click();
  EXPECT_TRUE(env->GetProfile("general.leakdetect.open", false));
  EXPECT_TRUE(limits->isVisible());

  auto* pool = EditOf(dialog, QString::fromUtf8("Cache pool size"));
  // The new text takes effect through the row's submit button, so every edit here is followed by a
  // click on it.
  pool->setText("64");
  SubmitOf(pool)->click();
  EXPECT_EQ(env->GetProfile("apm.leak.poolsize", 0), 64);
  // The default of -1 comes back when the key is absent, which shows that submitting one leak
  // limit leaves its neighbour unwritten.
  EXPECT_EQ(env->GetProfile("apm.leak.limit", -1), -1) << "only that key";
  auto* fps = EditOf(dialog, QString::fromUtf8("Capture frame rate"));
  fps->setText("");
  SubmitOf(fps)->click();
  // With -1 as the default, a result of 0 proves that the key was really written.
  EXPECT_EQ(env->GetProfile("video.capture_fps", -1), 0) << "an edit without digits stores 0";
  auto* resolution = EditOf(dialog, QString::fromUtf8("Capture resolution"));
  resolution->setText("1280x720");
  SubmitOf(resolution)->click();
  // The resolution is stored as the text itself, unlike the numeric rows, which are read back as
  // integers.
  EXPECT_EQ(env->GetProfile("video.max_encode_resolution", ""), "1280x720");
  auto* discovery = EditOf(dialog, QString::fromUtf8("Device discovery time-out"));
  discovery->setText("7");
  SubmitOf(discovery)->click();
  EXPECT_EQ(env->GetProfile("cast.device_discovery.time", 0), 7);
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "leak").isEmpty());

  leak->click();
  EXPECT_FALSE(limits->isVisible());
}

TEST_F(DebugModeDialogTest, EachStoredSwitchHasItsNamedSlot) {
  auto* env = PublicEnv::Instance();
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  struct Row {
    const char* slot;
    const char* key;
  };
  // Covers the eleven keyed switches of the list above plus the UCP one. The slot names are looked
  // up at run time, so renaming a slot breaks this test and not the build.
  for (const Row& row : {Row{"TouchCommitTlsBoxClick", "cast.touch.tcp.server.tls"},
                         Row{"DpxUcpUsbAuthCheckBoxClick", "dpx.ucp_usb_authentication.enable"},
                         Row{"NoAskAgainBoxClicked", "general.ui_minimize_on_close_dismiss_alert"},
                         Row{"UninitLogSaveBoxClicked", "general.ui_uninit_log_save"},
                         Row{"DpxDumpDialogBoxClicked", "general.crash_dump_alert.enable"},
                         Row{"DpxYuv444CheckBoxClick", "video.enable_yuv444_send"},
                         Row{"DpxH265CheckBoxClick", "video.h265_encode_enable"},
                         Row{"DpxTrptBoxClicked", "media.trpt_enable"},
                         Row{"UltrasoundBoxClicked", "audio.ultrasonic.enable"},
                         Row{"CaptureHardwareCheckBoxClick", "video.capture_hardware_buffer.enable"},
                         Row{"EncodeHardwareBoxClicked", "video.encode_hardware_buffer.enable"},
                         Row{"UltrasoundDumpClicked", "talk.ultrasound.detect_dump"}}) {
    SCOPED_TRACE(row.slot);
    for (const bool state : {true, false}) {
      // Returns false when the dialog has no slot of this name taking a bool. Dialog and test
      // share a thread, so the call is direct and the key can be read on the next line.
      ASSERT_TRUE(QMetaObject::invokeMethod(dialog.data(), row.slot, Q_ARG(bool, state)));
      // The default is the opposite of the expected state, so a missing key fails for true as well
      // as for false.
      EXPECT_EQ(env->GetProfile(row.key, !state), state);
    }
  }
}

TEST_F(DebugModeDialogTest, ByodDebugSwitchesReachTheModule) {
  // The BYOD calls run on the framework's executors.
  beamora::testing::UiFramework framework;
  ASSERT_TRUE(framework.Start());
  // Modules another test left filed would answer first.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  auto fake = std::make_shared<beamora::testing::FakeByod>();
  RegisteredModule<marl::byod::Byod> registered(fake);
  fake->Answer(true);
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  const auto switches = dialog->findChildren<QCheckBox*>("TouchCommitTlsCheckBox");
  ASSERT_EQ(switches.size(), 15);
  // Switch 5 is clicked on both sides of switch 6, so the recorded order shows which switch made
  // which call, and that turning playback off also reaches the module.
  switches[5]->click();
  switches[6]->click();
  switches[5]->click();
  // The calls arrive from other threads, so the list is read after all three are in.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fake->Calls().size() == 3; }));
  const auto calls = fake->Calls();
  EXPECT_EQ(calls[0].name, "SetDebugPlaybackData");
  EXPECT_EQ(calls[1].name, "SetDebugCapData");
  EXPECT_EQ(calls[2].name, "SetDebugPlaybackData");
}

// Switch 5 shows the tuning service on only for a successful true answer;
// switch 6 shows the auto-dump value whatever the code, and logs a failure.
TEST_F(DebugModeDialogTest, AudioSwitchesReadAndCallTheAudioModule) {
  beamora::testing::UiFramework framework;
  ASSERT_TRUE(framework.Start());
  marl::base::module::ModuleManager::GetInstance()->Clear();
  struct Case {
    const char* name;
    bool fails;
    bool answer;
    bool vtunerShown;
    bool dumpShown;
  };
  // `answer` has no effect in the failing case, where the fake throws instead. A failed query must
  // leave both switches off.
  for (const Case& c : {Case{"both on", false, true, true, true}, Case{"both off", false, false, false, false},
                        Case{"module fails", true, true, false, false}}) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<beamora::testing::FakeAudio>();
    RegisteredModule<marl::audio::Audio> registered(fake);
    if (c.fails) {
      fake->Throw(900500, "refused");
    } else {
      fake->Answer(c.answer);
    }
    // Has to exist before Open, because the dialog asks the module for its state while opening and
    // logs the failure then.
    beamora::testing::UiLogCapture log;
    QPointer<DebugModeDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    const auto switches = dialog->findChildren<QCheckBox*>("TouchCommitTlsCheckBox");
    ASSERT_EQ(switches.size(), 15);
    EXPECT_EQ(switches[3]->text().toStdString(), "Audio Vtuner");
    EXPECT_EQ(switches[3]->isChecked(), c.vtunerShown);
    EXPECT_EQ(switches[4]->text().toStdString(), "Save audio dumps automatically");
    EXPECT_EQ(switches[4]->isChecked(), c.dumpShown);
    EXPECT_EQ(log.Count("DebugModeDialog", {"get AutoAudioDump fail"}), c.fails ? 1 : 0);
    // Gives the clicks below a normal answer in the failing case too.
    fake->Answer(true);
    // Opening has already made calls of its own, so the two from the clicks are found at `opened`
    // and `opened + 1`.
    const size_t opened = fake->Calls().size();
    switches[3]->click();
    switches[4]->click();
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fake->Calls().size() == opened + 2; }));
    const auto calls = fake->Calls();
    EXPECT_EQ(calls[opened].name, "EnableVtuner");
    EXPECT_EQ(calls[opened + 1].name, "SetEnableAutoDump");
    CloseDebugModeDialog();
    // The next case needs a dialog that queries its own fake, and showing it while the old one
    // lives would return the old one. Destruction goes through the event loop, hence the wait.
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  }
}

// The dispatcher-host row shows device management's host (the profile's
// address when it has none) and submits the edit's text; the share-mode row
// preselects the configured mode and writes only when the user picks another.
TEST_F(DebugModeDialogTest, DispatcherHostAndShareModeRowsReachTheirModules) {
  beamora::testing::UiFramework framework;
  ASSERT_TRUE(framework.Start());
  // Fetched before the manager is cleared: the shared pointer keeps the module alive, and it is
  // then registered again, so the dialog and the test work on the same profile object.
  auto profile = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_profile::VideoProfile>().lock();
  ASSERT_TRUE(profile);
  marl::base::module::ModuleManager::GetInstance()->Clear();
  RegisteredModule<marl::video_profile::VideoProfile> keptProfile(profile);
  auto devman = std::make_shared<beamora::testing::FakeDevman>();
  RegisteredModule<marl::devman::Devman> registered(devman);
  PublicEnv::Instance()->SetProfile("general.devman_address", QStringLiteral("fallback.example.com"));
  struct Case {
    const char* name;
    std::string host;
    marl::video_profile::ShareMode mode;
    const char* shownHost;
    const char* shownMode;
  };
  for (const Case& c : {Case{"host answered", "dispatch.example.com", marl::video_profile::ShareMode::kSmooth,
                             "dispatch.example.com", "1: Smooth mode"},
                        Case{"no host", "", marl::video_profile::ShareMode::kIntelligent, "fallback.example.com",
                             "2: Smart mode"}}) {
    SCOPED_TRACE(c.name);
    // Set before Open, because the combo box takes its selection from the configured mode as the
    // dialog opens.
    profile->SetShareModeConfig(c.mode);
    devman->Answer(c.host);
    // Both cases share one fake, so calls are counted from here and not from zero.
    const size_t before = devman->Calls().size();
    beamora::testing::UiLogCapture log;
    QPointer<DebugModeDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    QLineEdit* host = nullptr;
    for (auto* frame : dialog->findChildren<QFrame*>("Form")) {
      // Several frames are called "Form". The one wanted holds the edit as its direct child; a
      // recursive search would also match frames that contain it deeper down.
      if (auto* edit = frame->findChild<QLineEdit*>("ContactEdit", Qt::FindDirectChildrenOnly)) host = edit;
    }
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->text().toStdString(), c.shownHost);
    auto* modes = FindWidget<QComboBox>(dialog, "ComboBoxWidgetItem/ComboBoxShareMode");
    ASSERT_EQ(modes->count(), 3);
    EXPECT_EQ(modes->currentText().toStdString(), c.shownMode);
    EXPECT_EQ(profile->GetShareModeConfig(), c.mode) << "opening writes nothing";
    ASSERT_EQ(devman->Calls().size(), before + 1);
    EXPECT_EQ(devman->Calls().back().name, "GetDispatcherHost");

    // Neither case starts in document mode, so index 0 is a real change. Selecting the current
    // index again would make QComboBox emit nothing, and nothing would be written.
    modes->setCurrentIndex(0);
    EXPECT_EQ(profile->GetShareModeConfig(), marl::video_profile::ShareMode::kDocument);
    host->setText("new.example.com");
    SubmitOf(host)->click();
    ASSERT_EQ(devman->Calls().size(), before + 2);
    EXPECT_EQ(devman->Calls().back().name, "SetDispatcherHost");
    // The cast needs the exact stored type, a tuple of one std::string; any other type throws
    // std::bad_any_cast.
    EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(devman->Calls().back().arguments)),
              "new.example.com");
    EXPECT_EQ(log.Count("DebugModeDialog", {"something wrong with dispatcher host"}), 0);
    devman->Throw(900500, "refused");
    SubmitOf(host)->click();
    // The count runs from the start of the capture, so going from 0 to 1 ties the message to the
    // refused submit.
    EXPECT_EQ(log.Count("DebugModeDialog", {"something wrong with dispatcher host"}), 1);
    CloseDebugModeDialog();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  }
}

TEST_F(DebugModeDialogTest, CloseEndsDeveloperModeAndTheDialog) {
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // Showing the dialog a second time must reuse the open one rather than build another.
  ShowDebugModeDialog();
  EXPECT_EQ(DebugModeDialog::Instance(), dialog.data());
  // Index 0 picks the first of the many buttons with this name, the Close button of the developer
  // mode row.
  FindWidget<QPushButton>(dialog, "PashBtn", 0)->click();
  EXPECT_FALSE(PublicEnv::Instance()->GetProfile("general.enable_dev_mode", true));
  EXPECT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  EXPECT_EQ(DebugModeDialog::Instance(), nullptr);
}

TEST_F(DebugModeDialogTest, WithoutDiscoveryTheTimeOutRowIsAbsent) {
  // Must be set before Open, because the dialog decides which rows to build when it is created.
  PublicEnv::Instance()->SetProfile("cast.device_discovery.enable", false);
  QPointer<DebugModeDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(EditOf(dialog, QString::fromUtf8("Device discovery time-out")), nullptr);
  // Calls the submit slot directly for a row that was not built: it must cope with the missing
  // edit and write nothing, so the default of -1 comes back.
  dialog->SlotsEditClicked("cast.device_discovery.time");
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("cast.device_discovery.time", -1), -1);
}

}  // namespace
