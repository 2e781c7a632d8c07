// The share-code entry: what typing, pasting, Enter, clicks and focus do to
// the text, the button and the code handed on, and the painted caret bar.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <functional>
#include <memory>

#include "beamora/testing/ui.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pair_code_window.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// The text is looked up in the language current at the call, so a test has to call this again
// after switching languages; a result kept from before would be the old wording.
QString Prompt() {
  auto* mgr = zxTranslateMgr::GetInstance();
  return mgr->GetTranslateResult(mgr->GetTranslateSource(QStringLiteral("talk.Please enter the pairing code")));
}

// One matching pixel is enough, so the answer is meaningful only while nothing else in the image
// has exactly the caret's colour. The mask drops the alpha byte: 0xFF102030 and 0x00102030 count
// as equal.
bool HasCaretColour(const QImage& image) {
  const QRgb caret = PairCodeLineEdit::CaretColor().rgb();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (caret & 0xFFFFFF)) return true;
    }
  }
  return false;
}

// The tests need a real, active window, because focus decides whether the entry shows the prompt
// or a code. edit and button point at widgets inside the window and go with it. other is a child
// of window yet held by its own pointer; declared after window, it is destroyed first and leaves
// its parent before the parent deletes its children.
class PairCodeWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    window = std::make_unique<CPairCodeWindow>(nullptr);
    window->resize(520, 80);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntilUi([&] { return window->isActiveWindow(); }));
    edit = FindWidget<PairCodeLineEdit>(window.get(), "PairRoundShadow/PairCodeEdit");
    button = FindWidget<zxPushButton>(window.get(), "PairRoundShadow/ConnectBtn");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(button, nullptr);
    // Something else to take the focus away.
    other = std::make_unique<zxLineEdit>(window.get());
    other->setObjectName(QStringLiteral("Other"));
    other->move(0, 60);
    other->show();
  }

  // Focus takes the prompt away, so keys typed after this start from an empty field. A failed wait
  // leaves this helper only; the caller carries on.
  void Click() {
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(WaitUntilUi([&] { return edit->hasFocus(); }));
  }

  std::unique_ptr<CPairCodeWindow> window;
  PairCodeLineEdit* edit = nullptr;
  zxPushButton* button = nullptr;
  std::unique_ptr<zxLineEdit> other;
};

TEST_F(PairCodeWindowTest, KeySequencesGiveTextButtonAndSentCode) {
  struct Row {
    const char* name;
    std::function<void(PairCodeWindowTest&)> act;
    // The prompt is asked for with a null QString(). A "" is empty but not null, and expects a
    // field that is really blank.
    QString text;  // empty: the prompt
    bool enabled;
    QStringList sent;
    const char* type;
  };
  // The returned lambda keeps the pointer, not the characters, so keys must outlive the rows, as a
  // literal does. From "ab 12cd9xyz" the blank is dropped, the case raised and eight of the ten
  // characters kept: AB12CD9X.
  const auto type = [](const char* keys) {
    return [keys](PairCodeWindowTest& t) {
      t.Click();
      QTest::keyClicks(t.edit, QString::fromUtf8(keys));
    };
  };
  const auto enter = [](PairCodeWindowTest& t) { QTest::keyClick(t.edit, Qt::Key_Return); };
  const std::vector<Row> rows = {
      {"typed in lower case with a blank", type("ab 12cd9xyz"), "AB12CD9X", true, {}, "written"},
      {"typed then Enter", [&](PairCodeWindowTest& t) { type("ab 12cd9xyz")(t); enter(t); }, "AB12CD9X", true,
       {"AB12CD9X"}, "written"},
      {"a nine-character paste keeps eight",
       [](PairCodeWindowTest& t) {
         t.Click();
         t.edit->insert(QStringLiteral("abc defghi"));
       },
       "ABCDEFGH", true, {}, "written"},
      {"Enter on an empty field", [&](PairCodeWindowTest& t) { t.Click(); enter(t); }, "", false, {}, "written"},
      {"six characters and Enter", [&](PairCodeWindowTest& t) { type("x1y2z3")(t); enter(t); }, "X1Y2Z3", true,
       {"X1Y2Z3"}, "written"},
      {"six characters and a click", [&](PairCodeWindowTest& t) {
         type("x1y2z3")(t);
         QTest::mouseClick(t.button, Qt::LeftButton);
       },
       "X1Y2Z3", true, {"X1Y2Z3"}, "written"},
      {"Enter and a send on the prompt",
       [&](PairCodeWindowTest& t) {
         // Nothing has been clicked, so the field still holds the prompt, and neither slot may
         // hand that text on as a code.
         t.window->SlotEnterKeyPressed();
         t.window->SlotPairCodeSend();
       },
       QString(), false, {}, "empty"},
      {"focus out while empty returns to the prompt",
       [](PairCodeWindowTest& t) {
         t.Click();
         t.other->setFocus();
         ASSERT_TRUE(WaitUntilUi([&] { return t.other->hasFocus(); }));
       },
       QString(), false, {}, "empty"},
      {"focus out with a code keeps it",
       [&](PairCodeWindowTest& t) {
         type("q7")(t);
         t.other->setFocus();
         ASSERT_TRUE(WaitUntilUi([&] { return t.other->hasFocus(); }));
       },
       "Q7", true, {}, "written"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one window. Losing the focus does not clear a code, so the reset has to do
    // that, and moving the focus away then leaves the prompt for the next row.
    window->ResetInput();
    other->setFocus();
    ASSERT_TRUE(WaitUntilUi([&] { return other->hasFocus(); }));
    QSignalSpy sent(window.get(), &CPairCodeWindow::SignalPairCodeSend);
    row.act(*this);
    EXPECT_EQ(edit->text(), row.text.isNull() ? Prompt() : row.text);
    EXPECT_EQ(button->isEnabled(), row.enabled);
    // Comparing the whole list catches a code sent twice as well as one not sent.
    QStringList codes;
    for (const auto& args : sent) codes << args.at(0).toString();
    EXPECT_EQ(codes, row.sent);
    EXPECT_EQ(edit->property("type").toString(), row.type);
    EXPECT_EQ(window->property("type").toString(), row.type);
  }
}

TEST_F(PairCodeWindowTest, LanguageChangeRetranslatesOnlyThePrompt) {
  auto* mgr = zxTranslateMgr::GetInstance();
  const QString before = mgr->GetCurLangCfg();
  // The window's activation focused the field; the prompt comes back when
  // another widget holds the focus.
  other->setFocus();
  ASSERT_TRUE(WaitUntilUi([&] { return other->hasFocus(); }));
  window->ResetInput();
  EXPECT_EQ(edit->text(), Prompt());
  SaveScreenshot(window.get(), "Prompt");
  // Picks whichever of the two languages is not current, so that the switch really changes the
  // wording.
  ASSERT_TRUE(mgr->SetCurLangCfg(before == QStringLiteral("zh_CN") ? QStringLiteral("en") : QStringLiteral("zh_CN")));
  EXPECT_EQ(edit->text(), Prompt());
  Click();
  QTest::keyClicks(edit, QStringLiteral("ab12"));
  // Restores the language and is also the second half of the check: a switch must not touch a
  // typed code.
  ASSERT_TRUE(mgr->SetCurLangCfg(before.isEmpty() ? QStringLiteral("en") : before));
  EXPECT_EQ(edit->text(), "AB12");
  SaveScreenshot(window.get(), "Typed");
}

TEST_F(PairCodeWindowTest, CaretBarOnlyWithTheFocusAndAtHalfTheFlashTime) {
  // With a width of 0 Qt draws no cursor of its own, so a caret pixel can only come from the
  // widget's own painting.
  EXPECT_EQ(edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit), 0);
  EXPECT_FALSE(HasCaretColour(edit->grab().toImage())) << "no focus, no bar";
  Click();
  QTest::keyClicks(edit, QStringLiteral("a"));
  EXPECT_TRUE(HasCaretColour(edit->grab().toImage())) << "shown at once after a keystroke";
  EXPECT_TRUE(edit->IsCursorTimerActive());
  // One tick hides it, the next shows it again.
  edit->sltUpdateCursorRect();
  EXPECT_FALSE(HasCaretColour(edit->grab().toImage()));
  edit->sltUpdateCursorRect();
  EXPECT_TRUE(HasCaretColour(edit->grab().toImage()));
  // The bar was showing just before, so its absence now comes from the lost focus and not from a
  // blink.
  other->setFocus();
  ASSERT_TRUE(WaitUntilUi([&] { return other->hasFocus(); }));
  EXPECT_FALSE(HasCaretColour(edit->grab().toImage()));
}

TEST(PairCodeCaret, BlinkingOffRunsNoTimerAndKeepsTheBarOn) {
  const int before = QGuiApplication::styleHints()->cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  {
    // The flash time is set before the widget is built, and the inner block destroys this widget
    // before the old value returns.
    PairCodeLineEdit edit(nullptr);
    EXPECT_FALSE(edit.IsCursorTimerActive());
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(WaitUntilUi([&] { return edit.hasFocus(); }));
    EXPECT_TRUE(HasCaretColour(edit.grab().toImage()));
  }
  QApplication::setCursorFlashTime(before);
  PairCodeLineEdit edit(nullptr);
  // The interval is half the flash time in whole milliseconds: 1000 gives 500 and a running timer,
  // while 0 or 1 gives 0 and none.
  EXPECT_EQ(edit.IsCursorTimerActive(), before / 2 > 0);
}

}  // namespace
