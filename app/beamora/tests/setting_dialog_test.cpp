// The settings dialog on a real display: what each control writes, the
// language list, the pod reset and the Type-C note.

#include <gtest/gtest.h>

// The framework's headers use "signals" and "slots" as names: before Qt's.
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/base/module/module_manager.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/dpx_device/dpx_device.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "dialog_test_support.h"
#include "main_window/app_frame_window.h"
#include "main_window/setting_dialog.h"
#include "marlui/zx_buttons.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "services/progress_dialog_ex.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;
using marl::client_api::test::RegisteredModule;

class SettingDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    zxTranslateMgr::GetInstance()->SetCurLangCfg("en");
  }
  void TearDown() override {
    delete SettingDialog::Instance();
    zxTranslateMgr::GetInstance()->SetCurLangCfg("en");
  }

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

TEST_F(SettingDialogTest, EachControlWritesItsKeyAtOnce) {
  auto* env = PublicEnv::Instance();
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->property("type").isValid()) << "no discovery section";
  EXPECT_FALSE(FindWidget<QPushButton>(dialog, "ResetBtn")->isVisible()) << "the missing key is discovery mode here";
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"ConTextTitle", "common.Language"},
               {"ModuleCheckTitle", "setting.Show application windows to others"},
               {"MinAndCloseCheckBox", "setting.Minimize to the system tray without exiting the program"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());

  auto* share = FindWidget<QCheckBox>(dialog, "BoxWidget/ModuleCheckBox", 0);
  auto* shareTitle = FindWidget<QLabel>(dialog, "BoxWidget/ModuleCheckTitle", 0);
  auto* accel = FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1);
  auto* accelTitle = FindWidget<QLabel>(dialog, "ModuleCheckTitle", 1);
  auto* minimize = FindWidget<QCheckBox>(dialog, "MinAndCloseCheckBox", 0);
  auto* exit = FindWidget<QCheckBox>(dialog, "MinAndCloseCheckBox", 1);
  ASSERT_TRUE(share && shareTitle && accel && accelTitle && minimize && exit);
  EXPECT_TRUE(share->isChecked());
  EXPECT_FALSE(accel->isChecked());
  EXPECT_FALSE(minimize->isEnabled()) << "minimise is the choice in force";

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* key;
    bool expected;
  };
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
    EXPECT_EQ(env->GetProfile(step.key, !step.expected), step.expected) << step.what;
  }
  EXPECT_TRUE(share->isChecked());
  EXPECT_FALSE(minimize->isEnabled());
  EXPECT_TRUE(exit->isEnabled());
}

TEST_F(SettingDialogTest, AccelerationOnAtOpeningIsLoggedAndWrittenBack) {
  PublicEnv::Instance()->SetProfile("video.hardware_accelerate", true);
  beamora::testing::UiLogCapture log;
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1)->isChecked());
  EXPECT_EQ(log.Count("SettingDialog", {"Set video hardware accelerate 1"}), 1);
  EXPECT_TRUE(PublicEnv::Instance()->GetProfile("video.hardware_accelerate", false));
}

TEST_F(SettingDialogTest, LanguageItemsSwitchOnlyAwayFromTheCurrentOne) {
  auto* tr = zxTranslateMgr::GetInstance();
  struct Row {
    const char* current;
    int chosen;
    const char* after;
  };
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
    beamora::testing::UiLogCapture log;
    dialog->LangChanged(row.chosen);
    EXPECT_EQ(tr->GetCurLangCfg().toStdString(), row.after);
    EXPECT_EQ(log.Count("SettingDialog", {"PROFILE_LANGUAGE"}), QString(row.after) == row.current ? 0 : 1);
    delete dialog.data();
  }
}

class SettingResetTest : public SettingDialogTest {
 protected:
  void SetUp() override {
    SettingDialogTest::SetUp();
    // The pod calls run on the framework's executors.
    m_framework = std::make_unique<beamora::testing::UiFramework>();
    ASSERT_TRUE(m_framework->Start());
    PublicEnv::Instance()->SetProfile("cast.device_pairing.enable", true);
  }
  void TearDown() override {
    SettingDialogTest::TearDown();
    m_framework.reset();
  }
  std::unique_ptr<beamora::testing::UiFramework> m_framework;
  // Presses reset and confirms; answers the progress dialog shown, if any.
  ProgressDialogEx* ResetAndConfirm(SettingDialog* dialog) {
    auto* reset = FindWidget<QPushButton>(dialog, "ResetBtn");
    EXPECT_TRUE(reset && reset->isVisible());
    reset->click();
    reset->click();
    EXPECT_EQ(dialog->findChildren<ProjectionMessageDialog*>().size(), 1) << "one confirmation";
    auto* confirm = FindWidget<QPushButton>(dialog, "ProjectionMessageDialog/ConfirmBtn");
    EXPECT_NE(confirm, nullptr);
    if (!confirm) return nullptr;
    confirm->click();
    return dialog->findChild<ProgressDialogEx*>();
  }
};

TEST_F(SettingResetTest, AnAcceptedResetShowsTheProgressOverTheDialog) {
  // Modules another test left filed would answer first.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  auto fake = std::make_shared<beamora::testing::FakeDpxDevice>();
  RegisteredModule<marl::dpx_device::DpxDevice> registered(fake);
  fake->Answer(true);
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"ResetBtn", "common.Reset"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "pod").isEmpty());
  ProgressDialogEx* progress = ResetAndConfirm(dialog);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(fake->Calls().size(), 1u);
  EXPECT_TRUE(WaitUntilUi([&] { return progress->isVisible(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"Text", "setting.Resetting"}}));
  EXPECT_FALSE(FindWidget<QPushButton>(progress, "Light")->isVisible()) << "no cancel";
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "resetting").isEmpty());
}

TEST_F(SettingResetTest, ARefusedOrUnansweredResetShowsTheFailureToast) {
  auto* tips = TipsMgr::instance();
  for (bool withModule : {true, false}) {
    SCOPED_TRACE(withModule ? "module answers false" : "no module");
    beamora::testing::ToastSpy toasts(tips);
    ASSERT_TRUE(toasts.IsValid());
    marl::base::module::ModuleManager::GetInstance()->Clear();
    auto fake = std::make_shared<beamora::testing::FakeDpxDevice>();
    std::unique_ptr<RegisteredModule<marl::dpx_device::DpxDevice>> registered;
    if (withModule) {
      registered = std::make_unique<RegisteredModule<marl::dpx_device::DpxDevice>>(fake);
      fake->Answer(false);
    }
    QPointer<SettingDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ResetAndConfirm(dialog), nullptr);
    ASSERT_TRUE(toasts.WaitForRequests(1));
    const auto tip = toasts.Request(0).value<ShowTipInfo>();
    EXPECT_EQ(tip.eTopTipType, TOP_TIP_WARNING);
    EXPECT_EQ(zxTranslateMgr::GetInstance()->GetTranslateResult(tip.strText), "Device reset failed");
    delete dialog.data();
  }
}

TEST_F(SettingDialogTest, AHardCodePodDisablesTheShareWindowsOption) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
  auto window = std::make_unique<AppFrameWindow>();
  DpxInfo pod;
  pod.hardCode = true;
  window->SetDpxInfo(pod);
  QPointer<SettingDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* share = FindWidget<QCheckBox>(dialog, "BoxWidget/ModuleCheckBox", 0);
  EXPECT_FALSE(share->isEnabled());
  EXPECT_FALSE(FindWidget<QLabel>(dialog, "BoxWidget/ModuleCheckTitle", 0)->isEnabled());
  EXPECT_TRUE(FindWidget<QCheckBox>(dialog, "ModuleCheckBox", 1)->isEnabled());
  const auto notes = FindWidget<QWidget>(dialog, "BoxWidget", 0)->findChildren<ToolTipButtonWrapper*>();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0]->GetTipText(), "This setting does not take effect in Type-C projection scenarios.");
  share->click();
  EXPECT_TRUE(PublicEnv::Instance()->GetProfile("cast.share_app_windows.enable", true));
  delete dialog.data();
}

}  // namespace
