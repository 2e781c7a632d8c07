// The notice dialog and the registry of open dialog kinds, on a real display.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "dialog_test_support.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

using marlui::Tr;

// The caller's procedure: nothing when the kind is open, else a new dialog
// with its texts, shown and listed.
QPointer<ProjectionMessageDialog> Raise(ProjectionDialogType type, int mode, QWidget* parent = nullptr) {
  // Only the title depends on this; both kinds of caller get the same body text and buttons.
  const bool exit = type == DialogExitConfirm;
  auto* mgr = ProjectionDialogMgr::Instance();
  // Callers receive a null pointer for a kind that is already listed, so they must check the
  // result before using it.
  if (mgr->IsDialogShown(type)) return nullptr;
  auto* dialog = new ProjectionMessageDialog(parent, type == DialogConnectTimeout, type);
  dialog->InitUI(mode);
  dialog->SetTitleText(Tr(exit ? "main_pannel.Exit the application" : "talk.Disconnect device"));
  dialog->SetContentText(Tr("talk.Are you sure to disconnect the device?"));
  dialog->SetConfirmButtonText(Tr("common.OK"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  dialog->show();
  // Showing the dialog doesn't list it here; without this call the next Raise of the same kind
  // would open a second one.
  mgr->AddDialog(type);
  // The dialog deletes itself when closed, so it is handed out as a QPointer, which turns null at
  // that moment and lets tests wait for it.
  return dialog;
}

// Styles the dialog and waits until its layout has taken the styled sizes.
void Styled(QWidget* dialog) {
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  modHighDpi_RegFunc("ProjectionMessageDialogTest", {"framebase", "combinewidgets", "message_dialog", "mainwnd"});
  zxSetStyleSheet(dialog, "ProjectionMessageDialogTest", false);
  auto* title = FindWidget<QLabel>(dialog, "TextTitle");
  // A fatal assertion leaves this helper only, not the calling test, which then carries on.
  ASSERT_NE(title, nullptr);
  // Sizes from a style sheet reach the widgets when the layout next runs, so measuring straight
  // away could read the unstyled ones. A title at least as wide as its size hint is taken as the
  // sign that this has happened.
  EXPECT_TRUE(WaitUntilUi([&] { return title->width() >= title->sizeHint().width(); }));
}

// Closes whatever a test left open, because the registry is a process-wide instance: a kind still
// listed would make Raise return null in the next test.
class ProjectionDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int type : ProjectionDialogMgr::Instance()->OpenDialogs()) {
      ProjectionDialogMgr::Instance()->CloseDialog(static_cast<ProjectionDialogType>(type));
    }
    // Closing finishes through the event loop, so the registry is given time to empty before the
    // next test starts.
    WaitUntilUi([] { return ProjectionDialogMgr::Instance()->OpenDialogs().isEmpty(); });
  }

  // A member of the fixture, so each test gets a new one, and it is destroyed after TearDown has
  // dealt with the open dialogs.
  beamora::testing::TempProfile m_profile;
};

// Runs the whole cycle once for each way of closing. The same kind is raised anew in each round,
// so a round that left it listed would make the following Raise fail.
TEST_F(ProjectionDialogTest, AKindOpensOnceAndCanBeRaisedAgainAfterEachWayOfClosing) {
  struct Way {
    const char* name;
    const char* button;
  };
  const std::vector<Way> ways{{"confirm", "ConfirmBtn"}, {"cancel", "CancelBtn"}, {"title bar", "TitleRow/CloseBtn"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Created inside the loop, so the creation and destruction lines are counted for this round's
    // dialog alone.
    beamora::testing::UiLogCapture log;
    QPointer<ProjectionMessageDialog> dialog = Raise(DialogDisconnectDevice, 1);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Raise(DialogDisconnectDevice, 1), nullptr) << "a second dialog of an open kind";
    // The refused second Raise must leave a single entry, not add the kind again.
    EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs(), QList<int>{DialogDisconnectDevice});
    // Both spies are attached before the click, since the dialog is gone by the time the counts
    // are read; a spy keeps its records after its sender is deleted.
    QSignalSpy confirmed(dialog.data(), &ProjectionMessageDialog::Confirm);
    QSignalSpy cancelled(dialog.data(), &ProjectionMessageDialog::Cancel);
    auto* button = FindWidget<QPushButton>(dialog, way.button);
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); })) << "deleted on close";
    // Each button emits its own signal and not the other's. The title bar's close button matches
    // neither name, so both counts are expected to be 0 for it.
    EXPECT_EQ(confirmed.count(), QString(way.button) == "ConfirmBtn" ? 1 : 0);
    EXPECT_EQ(cancelled.count(), QString(way.button) == "CancelBtn" ? 1 : 0);
    EXPECT_FALSE(ProjectionDialogMgr::Instance()->IsDialogShown(DialogDisconnectDevice));
    EXPECT_EQ(log.Count("ProjectionMessageDialog", {"Create ProjectionMessageDialog: 0x"}), 1);
    EXPECT_EQ(log.Count("ProjectionMessageDialog", {"Destory ProjectionMessageDialog: 0x"}), 1);
  }
}

// Three kinds are opened with the exempt one in the middle, so the test also shows that the kinds
// after it are still reached.
TEST_F(ProjectionDialogTest, CloseAllDialogsLeavesTheAbnormalDeviceNotice) {
  QPointer<ProjectionMessageDialog> disconnect = Raise(DialogDisconnectDevice, 1);
  QPointer<ProjectionMessageDialog> abnormal = Raise(DialogAbnormalDevice, 0);
  QPointer<ProjectionMessageDialog> reboot = Raise(DialogDriverReboot, 0);
  ASSERT_TRUE(disconnect && abnormal && reboot);
  QSignalSpy closing(ProjectionDialogMgr::Instance(), &ProjectionDialogMgr::SignalCloseDialog);
  ProjectionDialogMgr::Instance()->CloseAllDialogs();
  ASSERT_TRUE(WaitUntilUi([&] { return disconnect.isNull() && reboot.isNull(); }));
  // Checked after the other two are gone, when a wrongly closed notice would have had time to
  // disappear as well.
  EXPECT_FALSE(abnormal.isNull());
  EXPECT_EQ(ProjectionDialogMgr::Instance()->OpenDialogs(), QList<int>{DialogAbnormalDevice});
  // One signal for each kind closed, in the order they were raised; the skipped kind sends none.
  ASSERT_EQ(closing.count(), 2);
  EXPECT_EQ(closing[0][0].value<ProjectionDialogType>(), DialogDisconnectDevice);
  EXPECT_EQ(closing[1][0].value<ProjectionDialogType>(), DialogDriverReboot);
  // A kind that is not open is not signalled.
  ProjectionDialogMgr::Instance()->CloseDialog(DialogResetDevice);
  EXPECT_EQ(closing.count(), 2);
  // The exemption holds for CloseAllDialogs alone: asking for this kind by name does close it.
  ProjectionDialogMgr::Instance()->CloseDialog(DialogAbnormalDevice);
  ASSERT_TRUE(WaitUntilUi([&] { return abnormal.isNull(); }));
}

// The rows fit a text height of at least 60 with 8 added for the browser, 38 more for the main
// widget and 66 more for the dialog. A document of 40 counts as 60 and gives 68, 106 and 172; one
// of 100 gives 108, 146 and 212. Fractions are dropped: 100.7 gives 108 as well.
TEST(ProjectionDialogHeights, FitTheText) {
  struct Row {
    double document;
    int browser, mainWidget, dialog;
  };
  // The values 59.9 and 60 sit on either side of the minimum and must agree.
  const std::vector<Row> rows{{20, 68, 106, 172}, {40, 68, 106, 172}, {59.9, 68, 106, 172},
                              {60, 68, 106, 172}, {100, 108, 146, 212}, {100.7, 108, 146, 212}};
  for (const auto& row : rows) {
    const auto heights = ProjectionMessageDialog::HeightsFor(row.document);
    EXPECT_EQ(heights.browser, row.browser) << row.document;
    EXPECT_EQ(heights.mainWidget, row.mainWidget) << row.document;
    EXPECT_EQ(heights.dialog, row.dialog) << row.document;
  }
}

TEST_F(ProjectionDialogTest, AShortTextGivesTheSmallestHeightsAndItsTextsShow) {
  QPointer<ProjectionMessageDialog> dialog = Raise(DialogDisconnectDevice, 1);
  ASSERT_TRUE(dialog);
  Styled(dialog);
  // Raise set this text before the style was applied, so it is set again under the styled sizes
  // before the heights are read.
  dialog->SetContentText(Tr("talk.Are you sure to disconnect the device?"));
  auto* browser = FindWidget<QTextBrowser>(dialog, "MainWidget/MainTextBrowser");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->toPlainText(), "Are you sure to disconnect the device?");
  // These three heights are the smallest row of the table in FitTheText, here read from the live
  // widgets.
  EXPECT_EQ(browser->height(), 68);
  EXPECT_EQ(FindWidget<QWidget>(dialog, "MainWidget")->height(), 106);
  EXPECT_EQ(dialog->ContentFrame()->height(), 172);
  // The check box exists in this mode too but stays hidden, so finding it isn't enough to know
  // that it shows.
  EXPECT_FALSE(FindWidget<QCheckBox>(dialog, "NoAskAgainCheckBox")->isVisible());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      dialog, {{"TextTitle", "talk.Disconnect device"}, {"ConfirmBtn", "common.OK"}, {"CancelBtn", "common.Cancel"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
}

// A text wider than the dialog breaks between its words: each laid-out line
// but the last ends at a space.
TEST_F(ProjectionDialogTest, ALongTextBreaksBetweenWords) {
  QPointer<ProjectionMessageDialog> dialog = Raise(DialogByodDriverInstall, 0);
  ASSERT_TRUE(dialog);
  Styled(dialog);
  dialog->SetContentText(Tr("talk.BYOD mode requires additional driver installation."));
  auto* browser = FindWidget<QTextBrowser>(dialog, "MainWidget/MainTextBrowser");
  ASSERT_NE(browser, nullptr);
  // A QTextDocument has a text width of -1 until one is set, and without a width there are no
  // wrapped lines to examine.
  ASSERT_TRUE(WaitUntilUi([&] { return browser->document()->textWidth() > 0; }));
  int lines = 0;
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    const QString body = block.text();
    // Stops before the last line of a block, which ends with the text and needs no space. The
    // counter therefore counts breaks, not lines.
    for (int i = 0; i + 1 < layout->lineCount(); ++i, ++lines) {
      const QTextLine line = layout->lineAt(i);
      // The space at a break belongs to the line before it. A line starting at 0 with length 12
      // ends at 12, so the character at 11 must be the space.
      const int end = line.textStart() + line.textLength();
      // Keeps the index below from becoming -1 on an empty line.
      ASSERT_GT(end, 0);
      EXPECT_TRUE(body.at(end - 1).isSpace()) << "line " << i << " ends mid-word: "
                                               << body.mid(line.textStart(), line.textLength()).toStdString();
    }
  }
  // A text that fits on one line would pass the loop without a single check, so at least one break
  // is required.
  EXPECT_GE(lines, 1) << "the text fits one line: the case shows nothing";
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
}

// The bodies of one and two lines at the fixed heights: every line of the
// text lies above the button row, the text and the buttons inside the box,
// and the title's text clear of the close button.
TEST_F(ProjectionDialogTest, EachLineOfAShortBodyLiesAboveTheButtons) {
  struct Row {
    const char* name;
    ProjectionDialogType type;
    int mode;
    const char* text;
  };
  const Row rows[] = {
      {"ConnectionFailed", DialogConnectTimeout, 1, "main_pannel.Device connection timeout, disconnected from host"},
      {"AbnormalDevice", DialogAbnormalDevice, 0, "setting.Detected abnormal device connection"},
      {"SoundDriver", DialogSoundDriverFailed, 0, "talk.Sound driver installation failed"},
      {"Reboot", DialogDriverReboot, 0,
       "talk.The driver update was successful. To ensure proper functioning of the audio features, please restart your computer."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QPointer<ProjectionMessageDialog> dialog = Raise(row.type, row.mode);
    ASSERT_TRUE(dialog);
    Styled(dialog);
    // Replaces the question that Raise put into every dialog with the row's own text.
    dialog->SetContentText(Tr(row.text));
    auto* browser = FindWidget<QTextBrowser>(dialog, "MainWidget/MainTextBrowser");
    auto* buttons = FindWidget<QWidget>(dialog, "ButtonWidget");
    auto* confirm = FindWidget<QWidget>(dialog, "ConfirmBtn");
    auto* title = FindWidget<QLabel>(dialog, "TextTitle");
    auto* close = FindWidget<QWidget>(dialog, "CloseBtn");
    ASSERT_TRUE(browser && buttons && confirm && title && close);
    ASSERT_TRUE(WaitUntilUi([&] { return confirm->isVisible() && browser->document()->textWidth() > 0; }));
    // Handles events still pending after the wait, so that the positions read below are not about
    // to change.
    QCoreApplication::processEvents();
    QWidget* frame = dialog->ContentFrame();
    // Widgets have different parents, so their rectangles compare only after being mapped into the
    // content frame's coordinates.
    const auto in = [&](QWidget* widget) { return QRect(widget->mapTo(frame, QPoint(0, 0)), widget->size()); };
    const QRect buttonRow = in(buttons);
    EXPECT_TRUE(frame->rect().contains(buttonRow)) << "the buttons inside the box";
    int lines = 0;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
      const QTextLayout* layout = block.layout();
      ASSERT_NE(layout, nullptr);
      // A line's position is relative to its block, so the block's own offset in the document has
      // to be added. With a block at 4 and a line at 20 that is 20 high, the line's bottom is at
      // 44 in the viewport.
      const QPointF at = browser->document()->documentLayout()->blockBoundingRect(block).topLeft();
      for (int i = 0; i < layout->lineCount(); ++i, ++lines) {
        const QTextLine line = layout->lineAt(i);
        const int bottom = browser->viewport()
                               ->mapTo(frame, QPoint(0, static_cast<int>(at.y() + line.y() + line.height())))
                               .y();
        EXPECT_LE(bottom, in(confirm).top()) << "line " << i << " reaches into the button row";
        // QRect::bottom() is top plus height minus 1: a browser at 30 with height 68 reports 97,
        // while its lower edge is 98. The added 1 lets a line end exactly on that edge.
        EXPECT_LE(bottom, in(browser).bottom() + 1) << "line " << i << " is cut off by the text's own box";
      }
    }
    EXPECT_GE(lines, 1);
    // The label can be wider than its words, so the rectangle uses the width of the drawn text;
    // the whole label could overlap the button with no text beneath it.
    const QRect titleText(in(title).topLeft(), QSize(title->fontMetrics().horizontalAdvance(title->text()),
                                                     title->height()));
    EXPECT_FALSE(titleText.intersects(in(close))) << "the title under the close button";
    EXPECT_TRUE(close->isVisible());
    EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, QString::fromUtf8(row.name)).isEmpty());
    dialog->close();
    // Waiting for the kind to leave the registry keeps the dialogs of two rows from being open
    // together.
    ASSERT_TRUE(WaitUntilUi([&] { return !ProjectionDialogMgr::Instance()->IsDialogShown(row.type); }));
  }
}

// The dialogs as their callers fill them, in each offered language: every
// title, choice and button reads in that language's table, whole and drawn.
TEST_F(ProjectionDialogTest, EachOfferedLanguageFitsTheDialogs) {
  beamora::testing::ShippedLanguages languages;
  ASSERT_TRUE(languages.Ready());
  struct Row {
    const char* name;
    ProjectionDialogType type;
    int mode;
    const char* title;
    const char* text;  // null: none
    const char* confirm;
    const char* cancel;  // null: none
  };
  const Row rows[] = {
      {"ExitConfirm", DialogExitConfirm, 2, "main_pannel.Exit the application", nullptr, "common.OK", "common.Cancel"},
      {"Disconnect", DialogDisconnectDevice, 1, "talk.Disconnect device", "talk.Are you sure to disconnect the device?",
       "common.OK", "common.Cancel"},
      {"ConnectionFailed", DialogConnectTimeout, 1, "main_pannel.connection failed",
       "main_pannel.Device connection timeout, disconnected from host", "talk.Retry", "common.Cancel"},
      {"SoundDriver", DialogSoundDriverFailed, 0, "talk.Driver installation failed",
       "talk.Sound driver installation failed", "common.Got it", nullptr},
      {"Reboot", DialogDriverReboot, 0, "talk.UpdateAndReboot",
       "talk.The driver update was successful. To ensure proper functioning of the audio features, please restart your "
       "computer.",
       "common.Got it", nullptr},
  };
  for (const char* code : {"zh_CN", "fr", "fr_CA", "en"}) {
    SCOPED_TRACE(code);
    // The language must be current before the texts are set, because Tr is called while the dialog
    // is being filled.
    ASSERT_TRUE(zxTranslateMgr::GetInstance()->SetCurLangCfg(code));
    const QJsonObject table = beamora::testing::ShippedLanguages::Table(code);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // Built directly and not through Raise, so the registry never lists it. TearDown can't close
      // it, which is why the loop deletes it itself.
      QPointer<ProjectionMessageDialog> dialog = new ProjectionMessageDialog(nullptr, true, row.type);
      dialog->InitUI(row.mode);
      dialog->SetTitleText(Tr(row.title));
      // The exit dialog has no body text, and the notices with a single button have no cancel
      // text; null in the row leaves that setter uncalled.
      if (row.text) dialog->SetContentText(Tr(row.text));
      dialog->SetConfirmButtonText(Tr(row.confirm));
      if (row.cancel) dialog->SetCancelButtonText(Tr(row.cancel));
      dialog->show();
      Styled(dialog);
      EXPECT_TRUE(beamora::testing::ReadsInTable(dialog, table));
      // The language code is part of the name, as in "fr.Disconnect", so the languages don't share
      // a picture name.
      EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog, QStringLiteral("%1.%2").arg(code, row.name)).isEmpty());
      delete dialog.data();
    }
  }
}

// The two blocks form a sequence: the second starts from the choice that the first one stored, so
// they can't be swapped or split into separate tests as they stand.
TEST_F(ProjectionDialogTest, ExitChoiceStoresBothKeysOnConfirmAndNothingOnCancel) {
  auto* env = PublicEnv::Instance();
  {
    SCOPED_TRACE("confirm after switching to exit and ticking don't ask again");
    QPointer<ProjectionMessageDialog> dialog = Raise(DialogExitConfirm, 2);
    ASSERT_TRUE(dialog);
    Styled(dialog);
    EXPECT_EQ(dialog->property("msgtype").toString(), "exitMessage");
    // Raise sets a body text for this kind too, but this mode has no browser to hold it.
    EXPECT_EQ(FindWidget<QTextBrowser>(dialog, "MainTextBrowser"), nullptr);
    // Both choices share one object name, so they are told apart by index: 0 is minimise, 1 is
    // exit.
    auto* minimize = FindWidget<QCheckBox>(dialog, "CheckBoxWidget/CloseCheckBox", 0);
    auto* exit = FindWidget<QCheckBox>(dialog, "CheckBoxWidget/CloseCheckBox", 1);
    ASSERT_TRUE(minimize && exit);
    // The current choice is the disabled box, so a click can only move to the other one. A
    // disabled box here means chosen, not unavailable.
    EXPECT_FALSE(minimize->isEnabled()) << "the unset key reads as minimise";
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
        dialog, {{"TextTitle", "main_pannel.Exit the application"},
                 {"CloseCheckBox", "setting.Minimize to the system tray without exiting the program"},
                 {"NoAskAgainCheckBox", "main_pannel.Don't ask again"},
                 {"ConfirmBtn", "common.OK"}}));
    EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
    exit->click();
    // The click swaps the two: the box left behind becomes clickable and the new choice is locked.
    EXPECT_TRUE(minimize->isEnabled());
    EXPECT_FALSE(exit->isEnabled());
    EXPECT_FALSE(dialog->MinimizeOnClose());
    FindWidget<QCheckBox>(dialog, "NoAskAgainCheckBox")->click();
    const int frame = dialog->ContentFrame()->height();
    // Sent by hand while the dialog is open. With no browser in this mode, the handling must cope
    // with its absence and leave the frame's height alone.
    zxTranslateMgr::GetInstance()->SignalLangChange("en");  // nothing to fit in this mode
    EXPECT_EQ(dialog->ContentFrame()->height(), frame);
    QSignalSpy confirmed(dialog.data(), &ProjectionMessageDialog::SignalExitConfirm);
    FindWidget<QPushButton>(dialog, "ConfirmBtn")->click();
    EXPECT_EQ(confirmed.count(), 1);
    // The fallback given to each read is the opposite of the expected value. If confirming stored
    // nothing, the reads would return true and false, and both checks would fail.
    EXPECT_FALSE(env->GetProfile("general.ui_minimize_on_close", true));
    EXPECT_TRUE(env->GetProfile("general.ui_minimize_on_close_dismiss_alert", false));
    // The kind must be closed before the next block, or its Raise would return null.
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  }
  {
    SCOPED_TRACE("cancel stores nothing; the stored choice is where a new dialog starts");
    // The first block stored true here. Resetting it to false makes a write by the cancelled
    // dialog visible, since that dialog ticks the box again.
    env->SetProfile("general.ui_minimize_on_close_dismiss_alert", false);
    QPointer<ProjectionMessageDialog> dialog = Raise(DialogExitConfirm, 2);
    ASSERT_TRUE(dialog);
    // The exit choice confirmed above is read back from the profile; with the key unset the dialog
    // would start on minimise.
    EXPECT_FALSE(dialog->MinimizeOnClose());
    // Both settings are changed before cancelling, so a dialog that stored on any closing would
    // leave true in both keys.
    FindWidget<QCheckBox>(dialog, "CheckBoxWidget/CloseCheckBox", 0)->click();
    FindWidget<QCheckBox>(dialog, "NoAskAgainCheckBox")->click();
    FindWidget<QPushButton>(dialog, "CancelBtn")->click();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
    // The fallback is true for both reads, so false can only come from the stored values: the
    // first block's choice and the reset above.
    EXPECT_FALSE(env->GetProfile("general.ui_minimize_on_close", true));
    EXPECT_FALSE(env->GetProfile("general.ui_minimize_on_close_dismiss_alert", true));
  }
}

}  // namespace
