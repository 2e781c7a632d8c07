/*
 * Checks the frameless windows and dialogs from creation to deletion: frame, shadow, title row,
 * buttons, keys, modality, placement and logging. The fixture sets the theme folder and catches
 * log lines before a window is made. Most tests then build a window, wait until it is shown, act
 * on a button or key found by its object path, and compare signals and visibility. Pixels are
 * checked through screenshots whose alpha tells margin, shadow and frame apart. Table-driven cases
 * run the same steps with different flags.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <mutex>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/base_title_bar.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/message_dialog.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_widgets.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::WaitUntilUi;

// Log sink that keeps just the text of each line. The mutex guards writing and counting alike, so
// a line logged from another thread cannot change the vector during a count.
class WindowLog : public marlui::log::LogWrapperInterface {
 public:
  void WriteLog(int, std::string_view, std::string_view, const std::string& text) override {
    std::lock_guard lock(mutex);
    lines.push_back(text);
  }
  // Compares whole lines, so a name that is only the beginning of another is not counted with it.
  int Count(const std::string& text) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The log is a member and is registered by address, so TearDown unregisters it before the fixture
// object is destroyed.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
    marlui::log::LogWrapperManager::registerLogWrapperImpl(&log);
  }
  void TearDown() override { marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr); }
  WindowLog log;
};

// One window kind. The name must equal the object name that make gives, because it is looked up in
// the log; titleRow says whether a title row is expected. The caller owns the window that make
// returns.
struct WindowCase {
  const char* name;
  bool titleRow;
  std::function<BaseWindow*()> make;
};

// Returns a widget without a parent, for the receiving window or card to take over. Its label is
// its child and goes with it.
QWidget* SampleContent(const QString& text) {
  auto* w = new zxWidget;
  auto* layout = new zxVBoxLayout(w);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(new zxLabel(w, text));
  return w;
}

TEST_F(WindowTest, EachWindowIsFramedShownPhotographedAndClosed) {
  const std::vector<WindowCase> cases = {
      {"SharpShadowWindow", false, [] { return new SharpShadowWindow(nullptr, "SharpShadowWindow"); }},
      {"RoundShadowWindow", false,
       [] {
         auto* w = new RoundShadowWindow(nullptr, "RoundShadowWindow", false, false, false, false);
         w->SetContentWidget(SampleContent("Round content"));
         return w;
       }},
      {"SettingDialog", true,
       [] {
         auto* w = new RoundShadowSimpleDialog(nullptr, false, "SettingDialog", true, true, false, true, true);
         w->showSeperateLine(true);
         w->setWindowTitle("Settings");
         return w;
       }},
      {"DebugModeDialog", true,
       [] {
         auto* w = new SharpShadowSimpleDialog(nullptr, false, "DebugModeDialog");
         w->setWindowTitle("Debug mode");
         return w;
       }},
      {"TextDialog", true,
       [] {
         auto* w = new TextDialog(nullptr);
         w->SetTitle("Leave the room?");
         w->SetText("Sharing stops for everyone in <b>Room 4</b>.");
         w->SetCancelBtnText("Stay");
         w->SetConfirmBtnText("Leave");
         return w;
       }},
      {"AgreementDialog", true,
       [] {
         auto* w = new TextBrowserDialog(nullptr, false, "AgreementDialog");
         w->SetTitle("User Agreement");
         w->SetText("1. <b>Terms</b> are shown as written.\n2. Nothing here is markup.");
         return w;
       }},
      {"RebootDialog", false,
       [] {
         auto* w = new TipDialogWithNoTitle("RebootDialog", nullptr, true);
         w->SetText("The device restarts to finish the update.");
         w->SetConfirmBtnText("Reboot now");
         return w;
       }},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseWindow* window = c.make();
    window->resize(380, 220);
    // The log is not cleared between cases, so a count of 1 relies on each name standing in the
    // table once.
    EXPECT_EQ(log.Count(std::string("New Window: ") + c.name), 1);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    window->show();
    ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
    EXPECT_EQ(FindWidget<BaseTitleBar>(window, "ContentFrame/TitleRow") != nullptr, c.titleRow);

    const QString path = SaveScreenshot(window, c.name);
    // Converted to a format with an alpha channel, since the checks below read transparency rather
    // than colour.
    const QImage shot = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(shot.isNull());
    // With a margin of 8, for example, column 7 is the last one of the shadow and column 28 lies
    // well inside the frame. Half the height keeps clear of the corners.
    const int s = window->ShadowWidth();
    const int midY = shot.height() / 2;
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "outside the shadow";
    EXPECT_GT(qAlpha(shot.pixel(s - 1, midY)), 0) << "shadow next to the frame";
    // Together with the check above, this means partly transparent: neither empty margin nor solid
    // frame.
    EXPECT_LT(qAlpha(shot.pixel(s - 1, midY)), 255);
    EXPECT_EQ(qAlpha(shot.pixel(s + 20, midY)), 255) << "frame body";

    window->close();
    EXPECT_FALSE(window->isVisible());
    // Closing only hid the window; the object is still alive, and the "Delete Window" line is
    // expected from its destruction.
    delete window;
    EXPECT_EQ(log.Count(std::string("Delete Window: ") + c.name), 1);
  }
}

TEST_F(WindowTest, TitleRowCloseButtonEmitsAndClosesUnlessTold) {
  for (bool autoClose : {true, false}) {
    RoundShadowSimpleDialog dialog(nullptr, true, "AboutDialog", true, true, false, true, true);
    dialog.show();
    auto* bar = FindWidget<BaseTitleBar>(&dialog, "ContentFrame/TitleRow");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(FindWidget<QPushButton>(bar, "MinBtn"), nullptr);
    // With false the button still emits sigClose, but closing is left to whoever receives it.
    bar->AutoCtrlCloseAction(autoClose);
    QSignalSpy closed(bar, &BaseTitleBar::sigClose);
    QTest::mouseClick(FindWidget<QPushButton>(bar, "CloseBtn"), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(dialog.isVisible(), !autoClose);
  }
}

TEST_F(WindowTest, TextDialogButtonsSignalAndCloseAndTextStaysPlain) {
  struct Case {
    const char* button;
    int confirms, cancels;
  };
  // Each button gives its own signal once and not the other's, and either one closes the dialog.
  for (const Case& c : {Case{"ConfirmBtn", 1, 0}, Case{"CancelBtn", 0, 1}}) {
    TextDialog dialog;
    dialog.SetText("<b>Room</b>");
    dialog.show();
    QSignalSpy confirm(&dialog, &TextDialog::Confirm);
    QSignalSpy cancel(&dialog, &TextDialog::Cancel);
    auto* text = FindWidget<zxLabel>(&dialog, "Box/TextLabel");
    ASSERT_NE(text, nullptr);
    // Plain text format makes the tags show as typed instead of turning the word bold.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    QTest::mouseClick(FindWidget<QPushButton>(&dialog, "Box/" + QString(c.button)), Qt::LeftButton);
    EXPECT_EQ(confirm.count(), c.confirms) << c.button;
    EXPECT_EQ(cancel.count(), c.cancels) << c.button;
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST_F(WindowTest, EscapeClosesUnlessMaximisedOrDisabled) {
  struct Case {
    bool closeByEsc, maximised, acceptWhenMaximised, closes;
  };
  // Escape closes a normal window only if enabled. A maximised one needs the second permission as
  // well: the third case lacks it and stays open, the fourth has it and closes.
  for (const Case& c : {Case{true, false, false, true}, Case{false, false, false, false},
                        Case{true, true, false, false}, Case{true, true, true, true}}) {
    SharpShadowWindow window(nullptr, "EscWindow", c.closeByEsc);
    window.EnableAcceptEscWhenWindowMaxmize(c.acceptWhenMaximised);
    if (c.maximised) window.showMaximized(); else window.show();
    // The maximised state may arrive after the show call, and the key must meet the window in the
    // state under test.
    ASSERT_TRUE(WaitUntilUi([&] { return window.isVisible() && window.isMaximized() == c.maximised; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(!window.isVisible(), c.closes) << c.closeByEsc << c.maximised << c.acceptWhenMaximised;
  }
}

TEST_F(WindowTest, TipDialogConfirmClosesOnlyWhenAsked) {
  for (bool closeOnConfirm : {true, false}) {
    TipDialogWithNoTitle tip("RebootDialog", nullptr, closeOnConfirm);
    tip.show();
    QSignalSpy confirm(&tip, &TipDialogWithNoTitle::SignalConfirm);
    QTest::mouseClick(FindWidget<QPushButton>(&tip, "Box/ConfirmBtn"), Qt::LeftButton);
    EXPECT_EQ(confirm.count(), 1);
    // The signal comes in both runs; the constructor's flag decides only whether the dialog goes
    // away.
    EXPECT_EQ(tip.isVisible(), !closeOnConfirm);
  }
}

TEST_F(WindowTest, TextDialogFullFormFlags) {
  struct Case {
    bool modal, closeBtn, cancelBtn, closeOnButton;
  };
  QWidget parent;
  for (const Case& c : {Case{true, true, true, true}, Case{false, false, false, false}}) {
    TextDialog dialog(&parent, c.modal, "", c.closeBtn, c.cancelBtn, QVariant(42), c.closeOnButton, false, true);
    // The name passed was empty, so the dialog falls back to its class name.
    EXPECT_EQ(dialog.objectName(), "TextDialog");
    EXPECT_EQ(dialog.Data().toInt(), 42);
    EXPECT_EQ(dialog.windowModality(), c.modal ? Qt::WindowModal : Qt::NonModal);
    dialog.show();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.isVisible(); }));
    // An unwanted button is still created and merely hidden, so it is found by its path and its
    // visibility is what differs.
    EXPECT_EQ(FindWidget<QPushButton>(&dialog, "Box/CancelBtn")->isVisible(), c.cancelBtn);
    EXPECT_EQ(FindWidget<QPushButton>(&dialog, "TitleRow/CloseBtn")->isVisible(), c.closeBtn);
    QSignalSpy confirm(&dialog, &TextDialog::Confirm);
    QTest::mouseClick(FindWidget<QPushButton>(&dialog, "Box/ConfirmBtn"), Qt::LeftButton);
    EXPECT_EQ(confirm.count(), 1);
    // Confirm is emitted either way; without closeOnButton the dialog stays open for its user to
    // close.
    EXPECT_EQ(dialog.isVisible(), !c.closeOnButton);
  }
  TextDialog appModal(nullptr, true, "ForceLogout", true, true, {}, true, false, true);
  // Modal with a parent gave WindowModal above; without one there is no window to block, so the
  // whole application is blocked.
  EXPECT_EQ(appModal.windowModality(), Qt::ApplicationModal);
}

TEST_F(WindowTest, TitleWithArgumentsIsTranslatedAndFilled) {
  MessageDialog dialog;
  // The text after the first dot, "Join %1 now", is taken and filled with the argument.
  dialog.SetTitle("common.Join %1 now", {"Room 4"});
  EXPECT_EQ(FindWidget<zxLabel>(&dialog, "TitleRow/TitleLabel")->text(), "Join Room 4 now");
  dialog.SetTitle("Plain <b>title</b>");
  EXPECT_EQ(FindWidget<zxLabel>(&dialog, "TitleRow/TitleLabel")->text(), "Plain <b>title</b>");
}

// The window is 100 x 60 and starts at (7, 9). Mode 3 centres it on the rectangle, whose centre in
// Qt's integer arithmetic is (599, 349), giving (550, 320). Mode 1 centres it on its parent,
// giving (350, 270). Mode 0 leaves it where it was.
TEST_F(WindowTest, AdjustLocatePlacesByMode) {
  QWidget owner;
  owner.setGeometry(100, 100, 600, 400);
  struct Case {
    int mode;
    QRect rect;
    bool parented;
  };
  for (const Case& c : {Case{3, QRect(500, 300, 200, 100), false}, Case{1, {}, true}, Case{0, {}, false}}) {
    SharpShadowWindow window(c.parented ? &owner : nullptr, "PlacedWindow");
    window.resize(100, 60);
    window.move(7, 9);
    window.SetPlaceMode(c.mode);
    window.SetPlaceRect(c.rect);
    window.StartAdjustLocateTimer();
    QRect expected = window.geometry();
    if (c.mode == 3) expected.moveCenter(c.rect.center());
    if (c.mode == 1) expected.moveCenter(owner.frameGeometry().center());
    // The move is made by a timer, so the position is awaited while events are processed.
    ASSERT_TRUE(WaitUntilUi([&] { return window.pos() == expected.topLeft(); })) << c.mode;
  }
}

TEST_F(WindowTest, MacOnlySetUpIsLoggedOnceEach) {
  beamora::testing::UiLogCapture capture;
  SharpShadowWindow window;
  // The second round repeats every call, yet one line for each function is all that may appear.
  for (int i = 0; i < 2; ++i) {
    InitializeMacAppDelegate();
    window.InitMacDelegate(true);
    zxMainMenu::getInstance()->initMenu();
    InitQWidgetWindowForMac(&window, true, true, false, false);
  }
  for (const char* name : {"InitializeMacAppDelegate", "InitMacDelegate", "initMenu", "InitQWidgetWindowForMac"}) {
    EXPECT_EQ(capture.Count(std::string(name) + ": not available on this platform"), 1) << name;
  }
}

TEST_F(WindowTest, AppDeactivationNoticeReachesWindows) {
  // Records every notice passed to the window, so that an unexpected one would show up in the
  // vector as well.
  struct Window : SharpShadowWindow {
    void OnAppDidAction(int type) override { types.push_back(type); }
    std::vector<int> types;
  } window;
  QSignalSpy dock(MACAppState::getInstance(), &MACAppState::signalDockClicked);
  // What the platform reports when the application loses and regains focus.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(window.types, std::vector<int>{APP_DELEGATE_DID_RESIGN_ACTIVE}) << "only the deactivation";
  // Regaining focus must not be taken for a click on the dock icon.
  EXPECT_EQ(dock.count(), 0);
}

TEST_F(WindowTest, RoundShadowWidgetFramesItsContent) {
  QWidget page;
  page.resize(300, 200);
  page.setStyleSheet("QWidget#Page { background: #ffffff; }");
  page.setObjectName("Page");
  auto* card = new RoundShadowWidget(&page);
  card->setGeometry(20, 20, 260, 160);
  auto* content = SampleContent("Pair with the room");
  content->setObjectName("PairRoundShadow");
  card->AddContent(content);
  // Adding the same widget again must change nothing. As replaced content is deleted, treating
  // this as a replacement would destroy the widget still in use.
  card->AddContent(content);
  EXPECT_EQ(card->Content(), content);
  page.show();
  ASSERT_NE(FindWidget<zxWidget>(&page, "PairRoundShadow"), nullptr);
  const QImage shot = QImage(SaveScreenshot(card)).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(shot.isNull());
  // Column 11 lies in the card's margin, left of the frame, where the shadow is drawn; the
  // outermost corner stays empty.
  EXPECT_GT(qAlpha(shot.pixel(11, shot.height() / 2)), 0) << "shadow";
  EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
  auto* replacement = SampleContent("Other");
  // A QPointer becomes null when its object is destroyed, so it shows that the card deletes the
  // old content at once, without waiting for the event loop.
  QPointer<QWidget> old = content;
  card->AddContent(replacement);
  EXPECT_TRUE(old.isNull());
}

}  // namespace
