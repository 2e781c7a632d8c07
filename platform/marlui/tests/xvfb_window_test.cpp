#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "marlui/base_title_bar.h"
#include "marlui/message_dialog.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_drag_widget.h"
#include "marlui/zx_widgets.h"

namespace {

using namespace beamora::testing;

// The colour the X server shows at a root position, 0 when unknown.
uint32_t ScreenAt(QPoint p) { return ReadScreenPixel(UiDisplayName(), p.x(), p.y()).value_or(0); }

// Either the title row of a dialog or a drag widget as a window's content.
TEST(XvfbWindowTest, DraggingMovesTheWindowOnTheServer) {
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  struct Case {
    bool dragEnabled;
    bool dragWidget;
    QPoint delta;
  };
  for (const Case& c : {Case{true, false, QPoint(150, 90)}, Case{false, false, QPoint(150, 90)},
                        Case{true, true, QPoint(-60, 120)}, Case{false, true, QPoint(-60, 120)}}) {
    SharpShadowSimpleDialog titled(nullptr, false, "DragDialog");
    RoundShadowWindow plain(nullptr, "DragContentWindow", false, false, false, false);
    auto* content = new zxDragWidget(nullptr, -1, "pContent", true);
    plain.SetContentWidget(content);
    BaseWindow& dialog = c.dragWidget ? static_cast<BaseWindow&>(plain) : titled;
    titled.setWindowTitle("Drag me");
    QWidget* painted = c.dragWidget ? static_cast<QWidget*>(content) : titled.Box();
    painted->setStyleSheet(QString("#%1 { background: #00ff00; }").arg(painted->objectName()));
    dialog.setGeometry(200, 200, 360, 240);
    dialog.show();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    zxDragWidget* bar = c.dragWidget ? content : FindWidget<BaseTitleBar>(&dialog, "ContentFrame/TitleRow");
    ASSERT_NE(bar, nullptr);
    bar->setEnabelWindowsDrag(c.dragEnabled);
    const QPoint start = dialog.pos();
    const QPoint boxCentre = painted->mapToGlobal(painted->rect().center());
    ASSERT_TRUE(WaitUntilUi([&] { return ScreenAt(boxCentre) == 0x00ff00; })) << "the server shows the dialog";

    const QPoint grip(bar->width() / 3, bar->height() / 2);
    // Events in the bar's coordinates at press time, with the global positions a pointer would report.
    const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
      QMouseEvent event(type, bar->mapFromGlobal(origin + local), origin + local, Qt::LeftButton, buttons, {});
      QApplication::sendEvent(bar, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseMove, grip + c.delta / 2, Qt::LeftButton);
    send(QEvent::MouseMove, grip + c.delta, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grip + c.delta, Qt::NoButton);
    const QPoint expected = c.dragEnabled ? start + c.delta : start;
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.pos() == expected; }))
        << c.dragEnabled << " at " << dialog.pos().x() << "," << dialog.pos().y() << " expected " << expected.x() << "," << expected.y();
    if (c.dragEnabled) {
      EXPECT_TRUE(WaitUntilUi([&] { return ScreenAt(boxCentre + c.delta) == 0x00ff00; }))
          << "the server shows it at its new place";
      SaveScreenScreenshot(c.dragWidget ? "content_moved" : "title_moved");
    }
    dialog.close();
  }
}

}  // namespace
