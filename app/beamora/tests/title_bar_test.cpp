// The title bar and the more button on a real display: the projection look,
// the reconnect tip and the more menu with and without developer mode.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <memory>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_toast.h"
#include "dialog_test_support.h"
#include "main_window/about_dialog.h"
#include "main_window/home_title_bar.h"
#include "main_window/more_widget.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "services/feedback_dialog.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

// The sheet list is registered under the same name that zxSetStyleSheet is then given, so the
// registration has to come first. Each test calls this after it has made its child widgets and
// before it shows the window.
void StyleMainSheets(QWidget* widget) {
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  modHighDpi_RegFunc("TitleBarTest", {"framebase", "combinewidgets", "message_dialog", "mainwnd", "popmenu"});
  zxSetStyleSheet(widget, "TitleBarTest", false);
}

// The bar drawn on a transparent image, without a window background.
QImage Render(HomeTitleBar* bar) {
  QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels. Filling it makes every pixel the bar doesn't paint read
  // back with alpha 0, which the projection test depends on.
  image.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground leaves the window background out of the image, so
  // any opaque pixel was painted by the bar or one of its children.
  bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// A popup menu is a window of its own, so it is looked for among the top-level widgets and not
// under the button. The visibility check passes over a menu that was closed but still exists. The
// result is null while no menu is open, which lets callers poll this.
QMenu* OpenMenu() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible() && menu->objectName() == "MoreMenu") {
      return menu;
    }
  }
  return nullptr;
}

// The window owns the button as its Qt parent, so no test deletes it. Tests add buttons before
// window.show(), because a child added to a window already on display stays hidden until it is
// shown itself.
MoreWidget* AddMoreButton(QWidget* window, QPoint at, bool more) {
  auto* button = new MoreWidget(window);
  button->move(at);
  button->SetButtonType(more);
  return button;
}

// Items are matched by object name, which doesn't change with the language as their text does. A
// name that isn't in the menu gives null, so callers assert on the result before they trigger it.
QAction* MenuAction(QMenu* menu, const QString& name) {
  for (QAction* action : menu->actions()) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// Checks the bar in two ways: rendered into an image, where alpha shows what the bar itself
// painted, and grabbed from the screen, where the transparent band has to show the window behind
// it.
TEST(HomeTitleBar, ProjectionLookIsTransparentLeftOf190AndOpaqueRight) {
  QWidget window;
  window.resize(640, 48);
  auto* bar = new HomeTitleBar(&window);
  bar->setGeometry(0, 0, 640, 48);
  StyleMainSheets(&window);
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return bar->isVisible(); }));
  EXPECT_EQ(bar->objectName(), "HomeTitleBar");
  EXPECT_FALSE(FindWidget<QWidget>(bar, "TipWidget")->isVisible());

  QImage plain = Render(bar);
  EXPECT_EQ(qAlpha(plain.pixel(100, 4)), 0);
  EXPECT_EQ(qAlpha(plain.pixel(300, 4)), 0);
  bar->SetProjectionStyle(true);
  QImage projection = Render(bar);
  EXPECT_EQ(qAlpha(projection.pixel(100, 4)), 0);
  EXPECT_EQ(qAlpha(projection.pixel(189, 4)), 0);
  // qRgb yields alpha 255, so this one comparison checks both colour and opacity. Together with
  // the line above it pins the edge to the pixel: x 189 still has alpha 0 and x 190 is the first
  // painted column.
  EXPECT_EQ(projection.pixel(190, 4), qRgb(0xFB, 0xFD, 0xFF));
  EXPECT_EQ(projection.pixel(300, 4), qRgb(0xFB, 0xFD, 0xFF));
  // A repaint of a part right of the band (a button's hover) is not the band.
  QImage part(bar->size(), QImage::Format_ARGB32_Premultiplied);
  part.fill(Qt::transparent);
  // render() puts the top left corner of the region at the target offset (0, 0), so image x 10 is
  // bar x 570, well to the right of 190. An edge measured from the repainted part instead of from
  // the bar would leave this pixel transparent.
  bar->render(&part, QPoint(), QRegion(560, 0, 40, 48), QWidget::DrawChildren);
  EXPECT_EQ(part.pixel(10, 4), qRgb(0xFB, 0xFD, 0xFF)) << "the minimise button's part, drawn at the image's corner";
  // On the server, in this opaque window without a compositing manager, the
  // band shows the window's background, never black.
  const uint32_t background = window.palette().window().color().rgb() & 0xffffff;
  const QPoint band = bar->mapToGlobal(QPoint(100, 4));
  window.update();
  uint32_t shown = 0;
  // update() only schedules a repaint, so the pixel is grabbed again on each poll until it
  // matches. The last grabbed value stays in shown for the failure message.
  EXPECT_TRUE(WaitUntilUi([&] {
    // The root window's pixels, as the server shows them.
    shown = QGuiApplication::primaryScreen()->grabWindow(0, band.x(), band.y(), 1, 1).toImage().pixel(0, 0) & 0xffffff;
    return shown == background;
  })) << std::hex << shown << " for " << background;

  bar->SetTipVisible(true);
  EXPECT_TRUE(WaitUntilUi([&] { return FindWidget<QWidget>(bar, "TipWidget")->isVisible(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(
      &window, {{"AccountTipText", "common.Disconnected with server, connecting"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(&window).isEmpty());
  // Hiding is checked without a wait, so SetTipVisible(false) has to take effect before it
  // returns, while showing the tip above is given time.
  bar->SetTipVisible(false);
  EXPECT_FALSE(FindWidget<QWidget>(bar, "TipWidget")->isVisible());
}

// Opens the same button's menu twice, first with the developer key off and then with it on. The
// key is set just before each click, so the menu has to follow the value at the time it opens and
// not the one from when the button was made.
TEST(MoreWidget, TheMenuHoldsTheDeveloperItemOnlyInDeveloperMode) {
  beamora::testing::TempProfile profile;
  QWidget window;
  window.resize(300, 80);
  auto* more = AddMoreButton(&window, {20, 20}, true);
  more->SetButtonType(true);  // a refresh adds no second connection
  StyleMainSheets(&window);
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return more->isVisible(); }));
  EXPECT_EQ(FindWidget<QLabel>(more, "MoreIconLabel")->property("type").toString(), "More");
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(&window, {{"MoreTextLabel", "common.More"}}));

  for (bool developer : {false, true}) {
    SCOPED_TRACE(developer ? "developer mode" : "plain");
    PublicEnv::Instance()->SetProfile("general.enable_dev_mode", developer);
    more->click();
    QMenu* menu = nullptr;
    ASSERT_TRUE(WaitUntilUi([&] { return (menu = OpenMenu()) != nullptr; }));
    QStringList names;
    for (QAction* action : menu->actions()) names << action->objectName();
    // List equality also compares order, so the developer item has to come last, after the three
    // that are present in both modes.
    QStringList expected{"SettingAction", "FeedbackAction", "AboutAction"};
    if (developer) expected << "DebugModeAction";
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(developer ? "developer" : "plain").isEmpty());
    if (!developer) {
      ASSERT_NE(MenuAction(menu, "AboutAction"), nullptr);
      MenuAction(menu, "AboutAction")->trigger();
      EXPECT_TRUE(WaitUntilUi([] { return AboutDialog::Instance() != nullptr; }));
      // The dialog is deleted in the plain pass, so it isn't left open over the screen when the
      // developer pass opens its menu and takes its screenshot.
      delete AboutDialog::Instance();
    }
    // OpenMenu() accepts only a visible menu, so closing this one keeps the second pass from
    // picking up the first pass's menu and its shorter item list.
    menu->close();
  }

  more->SetButtonType(false);
  EXPECT_EQ(FindWidget<QLabel>(more, "MoreIconLabel")->property("type").toString(), "Feedback");
  EXPECT_TRUE(more->isVisible());
}

// The menu's feedback item and the feedback button open the feedback
// window; a warning toast over the window stays readable.
TEST(MoreWidget, FeedbackOpensTheFeedbackWindow) {
  beamora::testing::TempProfile profile;
  QWidget window;
  window.resize(520, 260);
  auto* more = AddMoreButton(&window, {20, 200}, true);
  auto* feedback = AddMoreButton(&window, {200, 200}, false);
  StyleMainSheets(&window);
  // The toast's style kind as the application registers it at start-up; a
  // fresh manager, so that its toast list is made with that style.
  modHighDpi_RegFunc("ToastTipWidget", {"combinewidgets", "framebase", "toast_tip_widget"});
  TipsMgr::releaseInstance();
  // Objects handed to deleteLater() are destroyed here and not at some later turn of the event
  // loop, so leftovers of the released manager are gone before the new one is made.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* tips = TipsMgr::instance();
  // The function holds a reference to the local window, so it is unregistered at the end of the
  // test, before the window goes out of scope.
  tips->RegisterGetWindowFunc(TipsMgr::MAIN_WINDOW, [&window] { return &window; });
  window.show();
  ASSERT_TRUE(WaitUntilUi([&] { return more->isVisible() && feedback->isVisible(); }));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(feedback, {{"MoreTextLabel", "common.Feedback"}}));
  beamora::testing::ToastSpy toasts(tips);
  ASSERT_TRUE(toasts.IsValid());
  const QString warningText = QStringLiteral("Log export failed");
  auto feedbackShown = [] { return FeedbackDialog::Instance() && FeedbackDialog::Instance()->isVisible(); };

  more->click();
  QMenu* menu = nullptr;
  ASSERT_TRUE(WaitUntilUi([&] { return (menu = OpenMenu()) != nullptr; }));
  QAction* item = MenuAction(menu, "FeedbackAction");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(zxTranslateMgr::GetInstance()->GetTranslateResult(item->text()), "Feedback");
  item->trigger();
  // Without this close, the check near the end that a feedback button opens no menu could find
  // this menu still visible.
  menu->close();
  ASSERT_TRUE(WaitUntilUi(feedbackShown));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot("feedback_from_menu").isEmpty());
  // Closed here so that the second wait on feedbackShown can be met only by the click on the
  // feedback button.
  FeedbackDialog::CloseFeedbackDialog();
  ShowTipInfo warning;
  warning.eTopTipType = TOP_TIP_WARNING;
  warning.strText = zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("modules.Log export failed"));
  ShowToastTip(warning);
  ASSERT_TRUE(toasts.WaitForRequests(1));
  auto tip = toasts.Request(0).value<ShowTipInfo>();
  EXPECT_EQ(zxTranslateMgr::GetInstance()->GetTranslateResult(tip.strText), warningText);
  EXPECT_TRUE(beamora::testing::ToastSpy::WaitForToastText(warningText));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot("warning_toast").isEmpty());
  // Its text stands out from its opaque background.
  ToastTipListWidget* list = tips->Helper().TopTip().List();
  ASSERT_NE(list, nullptr);
  // Counts the items really examined. If every item were hidden the loop would check nothing and
  // still pass, so the test asks for exactly one at the end.
  int checked = 0;
  for (ToastTipItemWidget* shown : list->Items()) {
    if (shown->isHidden()) continue;
    ++checked;
    const QImage look = list->grab().toImage();
    // The sample lies 4 pixels in from the item's right edge at half its height, away from the
    // text. An item 200 wide and 40 high is sampled at (196, 20), then mapped to the list's
    // coordinates because the image is of the whole list.
    const QRgb background = look.pixel(shown->mapTo(list, QPoint(shown->width() - 4, shown->height() / 2)));
    EXPECT_EQ(qAlpha(background), 255);
    const QRgb text = FindWidget<QLabel>(shown, "m_pTipText")->palette().color(QPalette::WindowText).rgb();
    // Grey values run from 0 to 255, so the two must differ by more than half the range. Text at
    // 255 on a background of 100 passes with 155, while on 130 it fails with 125.
    EXPECT_GT(qAbs(qGray(text) - qGray(background)), 128);
  }
  EXPECT_EQ(checked, 1);

  feedback->click();
  ASSERT_TRUE(WaitUntilUi(feedbackShown));
  EXPECT_EQ(OpenMenu(), nullptr) << "a feedback button opens no menu";
  FeedbackDialog::CloseFeedbackDialog();
  tips->UnregisterGetWindowFunc(TipsMgr::MAIN_WINDOW);
  TipsMgr::releaseInstance();
}

}  // namespace
