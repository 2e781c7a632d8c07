// The feedback description field's paste rules and the progress window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/pop_menu.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "services/feedback_text_edit.h"
#include "services/progress_dialog_ex.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

// Reaches the protected MIME insertion, which every paste and drop goes through.
class PastingEdit : public FeedbackTextEdit {
 public:
  using FeedbackTextEdit::insertFromMimeData;
};

TEST(FeedbackTextEdit, MimeRules) {
  QTemporaryDir dir;
  const QString imageFile = dir.filePath("shot.png");
  // A real picture serves both the clipboard row and the file row. The format of the saved file
  // follows from the .png ending, and a failed save ends the test, since the image file rows could
  // prove nothing without it.
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(imageFile));
  const QString textFile = dir.filePath("notes.txt");
  {
    // The inner block closes the file before any row runs, so its text is on disk by the time a
    // row names it.
    QFile file(textFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
  }
  // One paste: what goes into the MIME data, the field's whole plain text afterwards, and how
  // often SignalPasteImage must fire.
  struct Row {
    const char* name;
    std::function<void(QMimeData&)> fill;
    QString inserted;
    int images;
  };
  // The lambdas hold the picture and both paths by reference, which works because these locals
  // outlive the table.
  const std::vector<Row> rows{
      {"a screenshot", [&](QMimeData& m) { m.setImageData(picture); }, "", 1},
      {"image data that is no image", [](QMimeData& m) { m.setImageData(QVariant(QStringLiteral("x"))); }, "", 0},
      {"one image file", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(imageFile)}); }, "", 1},
      {"a file that is no image", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(textFile)}); }, textFile, 0},
      {"two files run together",
       [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(textFile), QUrl::fromLocalFile(imageFile)}); },
       textFile + imageFile, 0},
      {"rich text with its plain text",
       [](QMimeData& m) {
         m.setHtml("<b>bold</b> words");
         m.setText("bold words");
       },
       "bold words", 0},
      {"HTML alone: its source, never rich text", [](QMimeData& m) { m.setHtml("<b>bold</b>"); }, "<b>bold</b>", 0},
      {"the user-defined type: plain bytes up to the first NUL",
       [](QMimeData& m) {
         // The length is given because the text has a NUL inside: 5 + 1 + 6 = 12 bytes. Without it
         // the array would end at "first" and the row could not show that the field does the
         // cutting.
         m.setData("text/plain", QByteArray("first\0second", 12));
         m.setData("uc-mime-type-user-def", "1");
       },
       "first", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh field and spy for each row, so neither text nor signal counts carry over from the
    // row before.
    PastingEdit edit;
    QSignalSpy images(&edit, &FeedbackTextEdit::SignalPasteImage);
    QMimeData data;
    row.fill(data);
    edit.insertFromMimeData(&data);
    EXPECT_EQ(edit.toPlainText(), row.inserted);
    EXPECT_EQ(images.count(), row.images);
    // Holds for the HTML row as well: there the tag is ordinary text, which toHtml() writes
    // escaped as &lt;b&gt;.
    EXPECT_FALSE(edit.toHtml().contains("<b>"));
  }
  PastingEdit edit;
  // Null data must be taken without a crash and leave the field empty.
  edit.insertFromMimeData(nullptr);
  EXPECT_TRUE(edit.toPlainText().isEmpty());
}

TEST(FeedbackTextEdit, RightClickOffersPasteWhichPastesTheClipboard) {
  FeedbackTextEdit edit;
  edit.resize(300, 120);
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  QApplication::clipboard()->setText("from the clipboard");
  // Mouse events of a scroll area arrive at its viewport, so the clicks go there. The left click
  // comes first, while no menu exists yet, to show that it opens none.
  QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, {20, 20});
  EXPECT_EQ(zxPopMenuManager::getInstance()->GetMenu("FeedbackTextEditMenu"), nullptr);
  QTest::mouseClick(edit.viewport(), Qt::RightButton, {}, {20, 20});
  QMenu* menu = nullptr;
  // The condition also stores the menu it finds, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(WaitUntilUi([&] { return (menu = zxPopMenuManager::getInstance()->GetMenu("FeedbackTextEditMenu")); }));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Paste");
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot().isEmpty());
  // The action is triggered directly, and the text is checked at once, so the paste has to finish
  // within the call.
  menu->actions()[0]->trigger();
  EXPECT_EQ(edit.toPlainText(), "from the clipboard");
  // The menu manager is shared by the whole process, so the menu is closed here rather than left
  // for later tests.
  modPopMenu_CloseMenu("FeedbackTextEditMenu");
}

TEST(ProgressDialogEx, TextCancelAndLifetime) {
  // Capturing starts before the dialog is built, so that its "New Modal Window" line is counted
  // below.
  beamora::testing::UiLogCapture log;
  QWidget parent;
  parent.setGeometry(100, 100, 600, 400);
  // The guarded pointer turns null when the dialog is deleted, which is how the end of the test
  // sees the deletion without touching a dead object.
  QPointer<ProgressDialogEx> dialog = new ProgressDialogEx(&parent);
  // As a window of its own the dialog can be shown although its parent never is.
  dialog->setWindowFlag(Qt::Window);
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  // The style files are registered under the name that the next call applies, after the theme
  // directory they belong to is set.
  modHighDpi_RegFunc("ProgressDialogExTest", {"framebase", "combinewidgets", "message_dialog", "mainwnd"});
  zxSetStyleSheet(dialog, "ProgressDialogExTest", false);
  dialog->SetText("Exporting logs");
  dialog->SetDefaultSizing({240, 140});
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->objectName(), "ProgressDialogEx");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"Light", "marlui.Cancel"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());
  QSignalSpy cancelled(dialog.data(), &ProgressDialogEx::Cancel);
  auto* cancel = FindWidget<QPushButton>(dialog, "Light");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(cancelled.count(), 1);
  // The button is only hidden, not deleted, so the pointer to it can still be used for its
  // position below.
  dialog->SetCancelVisible(false);
  EXPECT_FALSE(cancel->isVisible());
  // A click where the button was reaches no hidden button.
  QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(dialog, cancel->rect().center()));
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(log.Count("ProgressDialogEx", {"New Modal Window: 0x"}), 1);
  dialog->close();
  // Closing must also delete the dialog. The deletion may come later from the event loop, so the
  // test waits for it instead of checking straight away.
  ASSERT_TRUE(WaitUntilUi([&] { return dialog.isNull(); }));
  EXPECT_EQ(log.Count("ProgressDialogEx", {"Delete Modal Window: 0x"}), 1);
}

}  // namespace
