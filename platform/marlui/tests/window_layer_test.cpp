/*
 * Checks the window functions that set stacking, activation and native numbers, and the manager
 * that tracks windows by number. Results are read back from Qt's flags and visibility. The manager
 * is a shared instance that keeps registered functions, so the test that uses it must unregister
 * what refers to its local windows.
 */
#include <gtest/gtest.h>

#include "beamora/testing/ui.h"
#include "marlui/base_window.h"
#include "marlui/window_layer_mgr.h"

namespace {

using beamora::testing::WaitUntilUi;

TEST(WindowLayerTest, TopLevelKeepsVisibilityAndLevelsSetAndClearOnTop) {
  // Qt hides a window when its flags change, so the function must show a visible one again and
  // leave a hidden one hidden.
  for (bool shown : {true, false}) {
    SharpShadowWindow window(nullptr, "TopWindow");
    if (shown) window.show();
    SetWidgetTopLevel(&window);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.isVisible(), shown) << "setting flags must not change visibility";
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  }
  struct Case {
    int level;
    bool before, after;
  };
  // Levels 100 and 250 set the flag and 0 clears it; 20 is tried from both states and changes
  // neither.
  for (const Case& c : {Case{100, false, true}, Case{250, false, true}, Case{0, true, false}, Case{20, true, true},
                        Case{20, false, false}}) {
    QWidget window;
    window.setWindowFlag(Qt::WindowStaysOnTopHint, c.before);
    window.show();
    SetWindowLevelForMac(&window, c.level);
    EXPECT_EQ(bool(window.windowFlags() & Qt::WindowStaysOnTopHint), c.after) << c.level;
    EXPECT_TRUE(window.isVisible()) << c.level;
  }
}

TEST(WindowLayerTest, ParentsModalityAndUninit) {
  WindowLayerMgr* mgr = WindowLayerMgr::Instance();
  mgr->Init();
  QWidget main, dialog, free, other;
  mgr->RegisterGetWindowFunc(0, [&] { return &other; });
  mgr->RegisterGetWindowFunc(0, [&] { return &main; });
  EXPECT_EQ(mgr->GetParentWindow(0), &main) << "a second registration replaces the first";
  EXPECT_EQ(mgr->GetParentWindow(1), nullptr);
  // The need for a modal dialog follows the visibility of the registered window: hidden no, shown
  // yes, hidden again no.
  EXPECT_FALSE(mgr->NeedModal());
  main.show();
  EXPECT_TRUE(mgr->NeedModal());
  main.hide();
  EXPECT_FALSE(mgr->NeedModal());

  mgr->ControlWindow(&main, 0);
  mgr->ControlWindow(&dialog, 1);
  mgr->ControlWindow(&free, 2);
  main.show();
  dialog.show();
  free.show();
  {
    QWidget gone;
    // This window ends while still under control, and Uninit must cope with that.
    mgr->ControlWindow(&gone, 2);
  }
  mgr->Uninit();
  // Uninit hides the windows registered with 1 and 2 but leaves the one with 0 shown.
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(free.isVisible());
  // The registered function refers to a local window, so it is replaced by an empty one before
  // that window ends.
  mgr->RegisterGetWindowFunc(0, {});
}

TEST(WindowLayerTest, ForegroundAndActiveShowTheWindow) {
  QWidget a, b;
  SetForegroundWidget(&a);
  EXPECT_TRUE(a.isVisible());
  b.showMinimized();
  ASSERT_TRUE(WaitUntilUi([&] { return b.isVisible(); }));
  SetWidgetActive(&b);
  EXPECT_FALSE(b.isMinimized());
  EXPECT_TRUE(b.isVisible());
  EXPECT_NE(GetWindowNumber(&a), 0u);
  EXPECT_NE(GetWindowNumber(&a), GetWindowNumber(&b));
  EXPECT_EQ(GetWindowNumber(nullptr), 0u);
}

}  // namespace
