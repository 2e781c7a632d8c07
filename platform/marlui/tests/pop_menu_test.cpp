/*
 * Tests popup menus and the stack of pop widgets through their module functions and managers. A
 * menu is built from a list of item data, kept under its name by zxPopMenuManager, and closed by
 * name, by a press outside it or by deactivation. Presses and deactivation are passed to the
 * managers by hand, so no real mouse or focus change is needed. The managers are shared by the
 * whole process, so the fixture closes what a test leaves open. A closed menu may be deleted later
 * by the event loop, which is why the tests hold menus in a QPointer and wait for it to turn null.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "beamora/testing/ui.h"
#include "marlui/pop_menu.h"
#include "marlui/region_config.h"

namespace {

using beamora::testing::WaitUntilUi;

// The id serves twice: it becomes the object name of the menu's QAction, and it names the region
// action to fall back on. Leaving the action empty is what sends a choice on to that fallback.
POP_MENU_ITEM_DATA Item(const QString& text, const QString& id, std::function<void()> action = {}) {
  POP_MENU_ITEM_DATA item;
  item.strText = text;
  item.strActionName = id;
  item.action = std::move(action);
  return item;
}

// findChildren searches the whole tree below the menu, so entries of submenus are found too. The
// result is null if no action has the id.
QAction* ActionOf(QMenu* menu, const QString& id) {
  for (QAction* a : menu->findChildren<QAction*>()) {
    if (a->objectName() == id) return a;
  }
  return nullptr;
}

class PopMenuTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so open menus close while their parent still
  // exists.
  void TearDown() override {
    zxPopMenuManager::getInstance()->processDeactiveEvent();
    zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
  }
  QWidget parent;
};

TEST_F(PopMenuTest, ChoiceRunsTheItemActionElseTheCallbackElseTheRegionAction) {
  // Has the same name as the "Other" item, which has no action of its own, so it counts how often
  // a choice gets as far as the region action.
  struct Helper : CRegionConfigActionHelper {
    using CRegionConfigActionHelper::CRegionConfigActionHelper;
    void DoJudgerAction() override { ++runs; }
    int runs = 0;
  } helper("pm_region_action", REGION_ACTION_CLEAR_SOURCE_NEVER);
  QStringList ran;
  POP_MENU_SHOW_DATA show{"TestMenu", &parent, QPoint(20, 20), {}};
  POP_MENU_ITEM_DATA separator;
  separator.nItemType = POP_MENU_ITEM_SEPARATOR;
  POP_MENU_ITEM_DATA sub = Item("common.More", "more");
  sub.listSubItems << Item("common.Inner", "inner", [&] { ran << "inner"; });
  const QList<POP_MENU_ITEM_DATA> items = {Item("common.Paste", "Paste", [&] { ran << "paste"; }), separator,
                                           Item("common.Other", "pm_region_action"), sub};

  QPointer<QMenu> menu = modPopMenu_ShowMenu(show, items);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->objectName(), "TestMenu");
  // Paste, the separator, Other and the submenu's own entry. "inner" belongs to the submenu and is
  // not counted.
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[0]->text(), "Paste") << "texts are translated";
  EXPECT_FALSE(beamora::testing::SaveScreenshot(menu).isEmpty());

  // "Paste" and "inner" carry their own actions; the one between them has none and no callback is
  // set, so it reaches the helper.
  ActionOf(menu, "Paste")->trigger();
  ActionOf(menu, "pm_region_action")->trigger();
  ActionOf(menu, "inner")->trigger();
  EXPECT_EQ(ran, (QStringList{"paste", "inner"}));
  EXPECT_EQ(helper.runs, 1) << "no action, no callback: the region action";

  // With a callback, items without an action go to it.
  QStringList called;
  show.callback = [&](const POP_MENU_ITEM_DATA& item) { called << item.strActionName; };
  // Shown under the same name as the first menu, which therefore has to close.
  QMenu* second = modPopMenu_ShowMenu(show, items);
  EXPECT_TRUE(WaitUntilUi([&] { return !menu; })) << "one menu per name: the first closed";
  ActionOf(second, "pm_region_action")->trigger();
  ActionOf(second, "Paste")->trigger();
  // "Paste" was triggered as well but has its own action, so the callback never sees it. The
  // helper's count stays at 1, because a callback comes before the region action.
  EXPECT_EQ(called, QStringList{"pm_region_action"});
  EXPECT_EQ(helper.runs, 1);
  EXPECT_EQ(zxPopMenuManager::getInstance()->GetMenu("TestMenu"), second);
  modPopMenu_CloseMenu("TestMenu");
  EXPECT_EQ(zxPopMenuManager::getInstance()->GetMenu("TestMenu"), nullptr);
}

TEST_F(PopMenuTest, PressOutsideAndDeactivationCloseMenus) {
  POP_MENU_SHOW_DATA show{"PressMenu", &parent, QPoint(100, 100), {}};
  QPointer<QMenu> menu = modPopMenu_ShowMenu(show, {Item("common.One", "one")});
  ASSERT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
  const QRect area = menu->geometry();
  // With a tolerance of 4, a press 3 pixels off the corner still counts as inside and one 10
  // pixels off does not. The value is global, hence the return to 0 at the end.
  MenuBar::modMenuBar_SetMenuBarToleranceSize(4);
  zxPopMenuManager::getInstance()->processGlobalMouseEvent(area.center());
  zxPopMenuManager::getInstance()->processGlobalMouseEvent(area.topLeft() - QPoint(3, 3));
  EXPECT_TRUE(menu && menu->isVisible()) << "inside, or within the tolerance";
  zxPopMenuManager::getInstance()->processGlobalMouseEvent(area.bottomRight() + QPoint(10, 10));
  EXPECT_TRUE(WaitUntilUi([&] { return !menu; }));

  menu = modPopMenu_ShowMenu({"Other", &parent, QPoint(10, 10), {}}, {Item("common.One", "one")});
  ASSERT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
  zxPopMenuManager::getInstance()->processDeactiveEvent();
  EXPECT_TRUE(WaitUntilUi([&] { return !menu; }));
  MenuBar::modMenuBar_SetMenuBarToleranceSize(0);
}

TEST_F(PopMenuTest, PopWidgetsCloseFromTheTop) {
  // Both live on the stack, so closing may hide them but must not delete them; upper is even shown
  // and pushed again below.
  QWidget lower, upper;
  lower.setGeometry(0, 0, 100, 100);
  upper.setGeometry(200, 200, 50, 50);
  lower.show();
  upper.show();
  EXPECT_FALSE(modPopWidget_CheckIfExistShowPopWidget());
  modPopWidget_PushPopWidget(&lower);
  modPopWidget_PushPopWidget(&upper);
  EXPECT_TRUE(modPopWidget_CheckIfExistShowPopWidget());
  // The flag tells a press from a release: a press within the top widget and a release outside it
  // must both leave it open.
  zxPopWidgetsMgr::getInstance()->processMousePressEvent(upper.mapToGlobal(QPoint(5, 5)), true);
  zxPopWidgetsMgr::getInstance()->processMousePressEvent(QPoint(500, 500), false);
  EXPECT_TRUE(upper.isVisible()) << "a press inside, or a release, keeps it";
  // The point is outside both widgets, yet one press closes only the top one.
  zxPopWidgetsMgr::getInstance()->processMousePressEvent(QPoint(500, 500), true);
  EXPECT_FALSE(upper.isVisible());
  EXPECT_TRUE(lower.isVisible());
  modPopWidget_CloseStackTopWidget();
  EXPECT_FALSE(lower.isVisible());
  EXPECT_FALSE(modPopWidget_CheckIfExistShowPopWidget());
  upper.show();
  modPopWidget_PushPopWidget(&upper);
  zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
  EXPECT_FALSE(upper.isVisible());
}

}  // namespace
