// The consent window on a real display: the notice per language, the
// copies agreeing stores, refusing, links and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QUrl>
#include <memory>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_log.h"
#include "dialog_test_support.h"
#include "main_window/app_frame_window.h"
#include "marlui/desktop_permissions.h"
#include "main_window/user_agreement_dialog.h"
#include "marlui/log.h"
#include "marlui/zx_drag_widget.h"
#include "services/live_service.h"
#include "services/upgrade_service.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

// Drives the consent window through its three free functions (show, get the open one, close) and
// through widgets looked up by object name, then checks what each action leaves behind in the
// profile, the log, the microphone answer and the main window's signals. The language, the profile
// and the services are reached through global accessors, so a test sets them first and opens the
// dialog afterwards. Clicks take effect at once, but the dialog object goes away later, so tests
// hold it in a QPointer and wait for that to turn null.
class UserAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override { zxTranslateMgr::GetInstance()->SetCurLangCfg("en"); }
  // Also runs after a failed ASSERT has left a test early with its window still open. The language
  // belongs to a singleton, so without the reset the zh_CN of one test would reach whatever runs
  // next.
  void TearDown() override {
    CloseUserAgreementDialog();
    zxTranslateMgr::GetInstance()->SetCurLangCfg("en");
  }

  // Returns null when no dialog came up, so callers assert on the result before using it. A
  // styling failure is recorded but still hands the dialog back.
  QPointer<UserAgreementDialog> Open() {
    ShowUserAgreementDialog(nullptr);
    QPointer<UserAgreementDialog> dialog = OpenUserAgreementDialog();
    if (dialog) {
      EXPECT_TRUE(beamora::testing::StyleDialog(dialog, "UserAgreementTextLabel"));
    }
    return dialog;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the dialog is closed
  // while the temporary profile still exists.
  beamora::testing::TempProfile m_profile;
};

TEST_F(UserAgreementTest, AgreeingCopiesTheFourCurrentDocumentsAndCloses) {
  auto* env = PublicEnv::Instance();
  env->SetProfile("account.privacy_policy_zh", "policy zh");
  env->SetProfile("account.privacy_policy_en", "policy en");
  env->SetProfile("account.user_protocol_zh", "protocol zh");
  // account.user_protocol_en missing: copied as an empty text.
  env->SetProfile("account.agreed_user_protocol_en", "an older text");
  QPointer<UserAgreementDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->property("property").toString(), "en");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"UserAgreementTextLabel", "modules.User agreement"},
               {"ConfirmBtn", "modules.Agree"},
               {"CancleBtn", "modules.Refuse"}}));
  auto* notice = FindWidget<QTextBrowser>(dialog, "TextInfoContent");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->toPlainText().contains("User Agreement"));
  EXPECT_TRUE(notice->toPlainText().contains("unique machine identifier (apm_client_id)"));
  EXPECT_EQ(notice->property("property").toString(), "en");
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());

  ShowUserAgreementDialog(nullptr);
  EXPECT_EQ(OpenUserAgreementDialog(), dialog.data()) << "a second request does nothing";

  // The agreement is the user's answer for the microphone.
  ForgetMicrophoneAnswerForTest();
  FindWidget<QPushButton>(dialog, "ConfirmBtn")->click();
  EXPECT_FALSE(IsMicrophoneAnswerPending());
  // The accessor stops reporting the dialog as soon as the click returns, while the object itself
  // may live on until the event loop has run, hence the wait that follows.
  EXPECT_EQ(OpenUserAgreementDialog(), nullptr);
  EXPECT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  EXPECT_EQ(env->GetProfile("account.agreed_privacy_policy_zh", "x"), "policy zh");
  EXPECT_EQ(env->GetProfile("account.agreed_privacy_policy_en", "x"), "policy en");
  EXPECT_EQ(env->GetProfile("account.agreed_user_protocol_zh", "x"), "protocol zh");
  // The empty text proves an overwrite: an untouched entry would still read "an older text", and
  // an absent one would give the fallback "x".
  EXPECT_EQ(env->GetProfile("account.agreed_user_protocol_en", "x"), "");
}

TEST_F(UserAgreementTest, ChineseLanguageGivesTheChineseNoticeAndItsProperty) {
  zxTranslateMgr::GetInstance()->SetCurLangCfg("zh_CN");
  QPointer<UserAgreementDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // The property value is "ch", not the language code "zh_CN" or its prefix "zh".
  EXPECT_EQ(dialog->property("property").toString(), "ch");
  auto* notice = FindWidget<QTextBrowser>(dialog, "TextInfoContent");
  EXPECT_EQ(notice->property("property").toString(), "ch");
  EXPECT_TRUE(notice->toPlainText().contains(QString::fromUtf8("《用户协议》")));
  EXPECT_TRUE(notice->toPlainText().contains(QString::fromUtf8("唯一机器标识（apm_client_id）")));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, "zh").isEmpty());
}

TEST_F(UserAgreementTest, LinksOpenTheViewerKeepTheNoticeAndEscapeDoesNotClose) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
  auto window = std::make_unique<AppFrameWindow>();
  PublicEnv::Instance()->SetProfile("account.user_protocol_en", "<b>protocol</b> text");
  PublicEnv::Instance()->SetProfile("account.privacy_policy_en", "policy text");
  QPointer<UserAgreementDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* notice = FindWidget<QTextBrowser>(dialog, "TextInfoContent");
  // A QTextBrowser can follow a clicked link itself and replace its own content. Comparing the
  // HTML and the source after each link shows that the notice stayed put.
  const QString before = notice->toHtml();
  struct Link {
    const char* url;
    const char* viewer;  // the viewer's text afterwards
  };
  // The row order matters: the unknown link in the third row expects the "policy text" left by the
  // second. In the first row the tags survive toPlainText, so the stored text is shown literally;
  // rendered as HTML it would read "protocol text".
  const Link links[] = {{"user_agreement", "<b>protocol</b> text"},
                        {"privacy_policy", "policy text"},
                        {"https://elsewhere.invalid/", "policy text"}};
  QPointer<QTextBrowser> viewer;
  for (const auto& link : links) {
    emit notice->anchorClicked(QUrl(link.url));
    EXPECT_EQ(notice->toHtml(), before) << link.url;
    EXPECT_TRUE(notice->source().isEmpty()) << link.url;
    // Cleared for each link, so a viewer found in an earlier round cannot satisfy the check below.
    viewer = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top == dialog || !top->isVisible()) continue;
      if (auto* found = top->findChild<QTextBrowser*>("TextBrowser")) viewer = found;
    }
    ASSERT_NE(viewer, nullptr) << link.url;
    EXPECT_EQ(viewer->toPlainText().toStdString(), link.viewer) << link.url;
  }
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog, &escape);
  // A QEvent starts out accepted, so false means the key was ignored, not consumed.
  EXPECT_FALSE(escape.isAccepted());
  EXPECT_TRUE(dialog->isVisible());
  // The viewer is a window of its own and outlives the main window.
  delete viewer->window();
}

class FakeLiveService : public LiveService {
 public:
  void SetAgreementAccepted() override { ++accepted; }
  int accepted = 0;
};

class FakeUpgradeService : public UpgradeService {
 public:
  bool IsForceUpdate() const override { return forced; }
  bool forced = false;
};

// Agreeing hands the consent to the live service; without one the call is
// skipped with one info line.
TEST_F(UserAgreementTest, AgreeingHandsTheConsentToTheLiveService) {
  const char kSkipped[] = "no live service, the agreement is not handed on";
  for (bool withService : {true, false}) {
    SCOPED_TRACE(withService ? "live service" : "no live service");
    std::unique_ptr<FakeLiveService> live;
    if (withService) live = std::make_unique<FakeLiveService>();
    // Covers both rounds: without a service live.get() is null, so the accessor must return null
    // too, which also shows that the first round's fake is no longer registered.
    EXPECT_EQ(LiveService::GetInstance(), live.get());
    beamora::testing::UiLogCapture log;
    QPointer<UserAgreementDialog> dialog = Open();
    ASSERT_TRUE(dialog);
    FindWidget<QPushButton>(dialog, "ConfirmBtn")->click();
    EXPECT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
    if (live) {
      EXPECT_EQ(live->accepted, 1);
    }
    EXPECT_EQ(log.CountExact(marlui::log::kInfo, "UserAgreementWidget", kSkipped), withService ? 0 : 1);
  }
  EXPECT_EQ(LiveService::GetInstance(), nullptr);
}

// The window can be dragged except while the upgrade service asks for a
// forced update.
TEST_F(UserAgreementTest, AForcedUpdateLocksDragging) {
  FakeUpgradeService upgrade;
  QPointer<UserAgreementDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  auto* content = FindWidget<zxDragWidget>(dialog, "pContent");
  ASSERT_NE(content, nullptr);
  // Both rounds use the same open dialog, so going from forced to not forced shows that the lock
  // is not fixed when the window opens.
  for (bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced update" : "no forced update");
    upgrade.forced = forced;
    // The state is read after a press and release, because the press is the moment at which
    // dragging gets allowed or locked.
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(content->isWindowsDragEnabled(), !forced);
  }
}

TEST_F(UserAgreementTest, RefusingAsksTheMainWindowToQuitAndStoresNothing) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
  auto window = std::make_unique<AppFrameWindow>();
  QSignalSpy tryQuit(window.get(), &AppFrameWindow::SignalTryQuitApp);
  PublicEnv::Instance()->SetProfile("account.user_protocol_en", "protocol en");
  QPointer<UserAgreementDialog> dialog = Open();
  ASSERT_TRUE(dialog);
  // Puts the answer back to pending, so the check after the click can tell whether refusing
  // changed it.
  ForgetMicrophoneAnswerForTest();
  FindWidget<QPushButton>(dialog, "CancleBtn")->click();
  EXPECT_EQ(tryQuit.count(), 1);
  EXPECT_TRUE(IsMicrophoneAnswerPending()) << "a refusal quits without answering for the microphone";
  EXPECT_EQ(OpenUserAgreementDialog(), nullptr);
  EXPECT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  // Getting the fallback back means the entry was never written; a copy made by mistake would read
  // "protocol en".
  EXPECT_EQ(PublicEnv::Instance()->GetProfile("account.agreed_user_protocol_en", "unset"), "unset");
}

}  // namespace
