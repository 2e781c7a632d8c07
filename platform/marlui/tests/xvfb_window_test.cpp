#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/base_title_bar.h"
#include "marlui/message_dialog.h"
#include "marlui/no_display_sleep.h"
#include "marlui/theme_helper.h"
#include "marlui/window_layer_mgr.h"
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

// Without a compositing manager a translucent pixel shows black: the
// dialog's shadow margin on the server is the window's background. Once a
// compositing manager owns _NET_WM_CM_S<screen>, a new dialog is translucent
// again.
TEST(XvfbWindowTest, WithoutACompositorTheShadowMarginShowsTheWindowBackground) {
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  ASSERT_FALSE(TranslucentWindowsShown()) << "a plain Xvfb runs no compositing manager";
  {
    SharpShadowSimpleDialog dialog(nullptr, false, "MarginDialog");
    dialog.setWindowTitle("Margin");
    dialog.setGeometry(300, 260, 360, 240);
    dialog.show();
    ASSERT_TRUE(WaitUntilUi([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    const uint32_t background = dialog.palette().window().color().rgb() & 0xffffff;
    ASSERT_NE(background, 0u);
    const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
    // Points inside the 8-pixel margin on each side and at a corner.
    const std::vector<QPoint> margin{{2, 2}, {dialog.width() / 2, 3}, {4, dialog.height() / 2},
                                     {dialog.width() - 3, dialog.height() - 3}, {dialog.width() / 2, dialog.height() - 2}};
    for (const QPoint& at : margin) {
      EXPECT_TRUE(WaitUntilUi([&] { return ScreenAt(origin + at) == background; }))
          << "at " << at.x() << "," << at.y() << ": " << std::hex << ScreenAt(origin + at) << " for " << background;
    }
    SaveScreenScreenshot("no_compositor");
    dialog.close();
  }
  // A compositing manager: the owner of the screen's selection.
  xcb_connection_t* c = xcb_connect(UiDisplayName().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, owner, atom->atom, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the request is done
  std::free(atom);
  EXPECT_TRUE(TranslucentWindowsShown());
  {
    SharpShadowSimpleDialog dialog(nullptr, false, "CompositedDialog");
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
  }
  xcb_disconnect(c);  // the selection goes with its owner
  EXPECT_TRUE(WaitUntilUi([] { return !TranslucentWindowsShown(); }));
}

// Without a compositing manager nothing keeps a window's pixels while a
// dialog covers them: once the dialog goes, the window beneath shows again
// what the dialog and its shadow margin covered, beside its minimise button
// too, as the server showed it before.
TEST(XvfbWindowTest, AClosedDialogLeavesTheWindowBeneathAsItWas) {
  ThemeHelper::SetBaseDir(QStringLiteral(MARLUI_TEST_THEME_DIR));
  ASSERT_FALSE(TranslucentWindowsShown());
  struct Case {
    const char* name;
    bool round;     // a message dialog's rounded frame and wider margin
    bool topLevel;  // kept above its window after its show, as confirmations are
    bool hideOnly;  // hidden and deleted later instead of closed
  };
  const Case cases[] = {{"sharp_closed", false, false, false},
                        {"confirmation_on_top_closed", true, true, false},
                        {"notice_hidden_deleted_later", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WarpPointer(UiDisplayName(), 0, 0)) << "no hover changes a colour read";
    SharpShadowSimpleDialog window(nullptr, true, "UnderWindow");
    window.setWindowTitle("Beneath");
    window.setGeometry(200, 120, 640, 420);
    window.show();
    ASSERT_TRUE(WaitUntilUi([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    auto* minimise = FindWidget<QWidget>(&window, "ContentFrame/TitleRow/MinBtn");
    ASSERT_NE(minimise, nullptr);
    const QRect button(minimise->mapToGlobal(QPoint(0, 0)), minimise->size());

    // The dialog ends just left of the minimise button, over the title row.
    SharpShadowSimpleDialog* sharp = c.round ? nullptr : new SharpShadowSimpleDialog(&window, false, "CoveringDialog");
    MessageDialog* message = c.round ? new MessageDialog(&window, "CoveringDialog") : nullptr;
    BaseWindow* dialog = sharp ? static_cast<BaseWindow*>(sharp) : message;
    zxWidget* box = sharp ? sharp->Box() : message->Box();
    box->setStyleSheet(QString("#%1 { background: #00ff00; }").arg(box->objectName()));
    const QRect covered(button.left() - 2 - 360, window.y() + 20, 360, 240);
    dialog->setGeometry(covered);
    const int half = dialog->ShadowWidth() / 2;  // inside the margin
    const std::vector<QPoint> points{covered.center(),
                                     covered.topLeft() + QPoint(half, half),
                                     QPoint(covered.center().x(), covered.top() + half),
                                     QPoint(covered.right() - half, covered.center().y()),
                                     QPoint(covered.right() - half, button.center().y()),
                                     QPoint(button.left() - 1, button.center().y()),
                                     covered.bottomRight() - QPoint(half, half)};
    std::vector<uint32_t> before;
    ASSERT_TRUE(WaitUntilUi([&] {
      before.clear();
      for (const QPoint& at : points) before.push_back(ScreenAt(at));
      return std::count(before.begin(), before.end(), 0u) == 0;
    })) << "the window shows no black before the dialog";
    SaveScreenScreenshot(QString("%1.before").arg(c.name));

    dialog->show();
    if (c.topLevel) SetWidgetTopLevel(dialog);
    const QPoint face = box->mapToGlobal(box->rect().center());
    ASSERT_TRUE(WaitUntilUi([&] { return ScreenAt(face) == 0x00ff00; })) << "the server shows the dialog";
    SaveScreenScreenshot(QString("%1.dialog").arg(c.name));

    QPointer<BaseWindow> gone = dialog;
    if (c.hideOnly) {
      dialog->hide();
      dialog->deleteLater();
    } else {
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->close();
    }
    EXPECT_TRUE(WaitUntilUi([&] { return gone.isNull(); }));
    for (size_t i = 0; i < points.size(); ++i) {
      const QPoint at = points[i];
      EXPECT_TRUE(WaitUntilUi([&] { return ScreenAt(at) == before[i]; }))
          << "at " << at.x() - window.x() << "," << at.y() - window.y() << " in the window: " << std::hex
          << ScreenAt(at) << " for " << before[i];
    }
    SaveScreenScreenshot(QString("%1.after").arg(c.name));
    window.close();
  }
}

// Whether a session bus was launched for the display: the launcher owns the
// selection "_DBUS_SESSION_BUS_SELECTION_<user>_<machine id>" while it runs.
bool SessionBusLaunchedOn(const std::string& display) {
  std::string machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    if (std::getline(in, machine) && !machine.empty()) break;
  }
  const passwd* user = ::getpwuid(::getuid());
  if (machine.empty() || !user) return false;
  const std::string name = std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + machine;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool owned = false;
  if (!xcb_connection_has_error(connection)) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_NONE;
      free(owner);
    }
    free(atom);
  }
  xcb_disconnect(connection);
  return owned;
}

// A desktop without a session bus address: the display is kept awake by the
// X server alone, and no bus is launched on the display for the request.
TEST(NoDisplaySleepXvfbTest, WithoutASessionBusAddressNoBusIsLaunched) {
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const bool hadAddress = before != nullptr;
  const std::string saved = hadAddress ? before : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DISPLAY", UiDisplayName().c_str(), 1);
  {
    UiLogCapture log;
    SetNoDisplaySleepHelper* helper = SetNoDisplaySleepHelper::getInstance();
    helper->SetNoDisplaySleep(true);
    EXPECT_FALSE(SessionBusLaunchedOn(UiDisplayName())) << "a session bus was launched on the display";
    EXPECT_EQ(log.Count("SetNoDisplaySleepHelper", {"no session bus: no address"}), 1);
    EXPECT_EQ(log.Count("SetNoDisplaySleepHelper", {"keep the display awake: 1"}), 1);
    EXPECT_FALSE(helper->HasInhibitCookie());
    helper->SetNoDisplaySleep(false);
    EXPECT_EQ(log.Count("SetNoDisplaySleepHelper", {"keep the display awake: 0"}), 1);
  }
  if (hadAddress) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
