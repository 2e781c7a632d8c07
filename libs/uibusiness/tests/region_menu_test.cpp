/*
 * Turns regions of the process-wide registry into pop-up menus and compares their structure with a
 * short text form. Region fills the registry, a show call builds the menu under a given name, and
 * the menu manager hands it back by that name for Shape to describe. The second test also triggers
 * entries, to see which item data arrives at the callback. Menus outlive the show call, so the
 * tests close what they open.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <functional>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/region_config.h"
#include "uibusiness/region_config/region_menu_helper.h"

namespace {

// Clearing first makes the region hold just the given actions. A name that is already a region
// gets no action of its own, so a sub-menu's region has to be set up before the region that lists
// it. Texts are the upper-cased names, which is why "a" shows as "A".
void Region(const QString& region, const QStringList& actions) {
  CRegionConfigMgr::getInstance()->ClearActionForRegion(region);
  for (const QString& action : actions) {
    CRegionConfigMgr::getInstance()->AddActionForRegion(region, action);
    if (action == "menu_seperator" || CRegionConfigMgr::getInstance()->HasRegion(action)) continue;
    REGION_ACTION_SINGLE_DATA data;
    data.actionName = action;
    data.text = action.toUpper();
    modRegionConfigReg_RegisterRegionAction(data);
  }
}

// "A|-|B>(C)" : texts, "-" separators, ">" a sub-menu with its entries.
QString Shape(const QMenu* menu) {
  QStringList parts;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      parts << "-";
    } else if (action->menu()) {
      // The sub-menu entries in these tests have an empty text, so nothing stands before the ">".
      parts << action->text() + ">(" + Shape(action->menu()) + ")";
    } else {
      parts << action->text();
    }
  }
  return parts.join("|");
}

POP_MENU_SHOW_DATA ShowData(const QString& name) {
  POP_MENU_SHOW_DATA show;
  show.strMenuName = name;
  return show;
}

TEST(RegionMenuTest, RegionShapesBecomeMenus) {
  Region("menu.sub", {"c", "d"});
  Region("menu.main", {"a", "menu_seperator", "b", "menu.sub"});
  Region("menu.empty_sub_owner", {"a", "menu.none"});
  Region("menu.none", {});
  Region("menu.loop", {"a", "menu.loop"});
  struct Case {
    const char* name;
    std::function<void()> show;
    QString shape;  // empty: no menu
  };
  // The keep list applies to the top level only: keeping "menu.sub" drops A and B, yet C and D
  // stay inside it although they are not listed. Separators are not filtered, so an empty keep
  // list still gives a menu with one separator. The self-nesting region ends in an empty sub-menu
  // instead of recursing without end.
  const std::vector<Case> cases = {
      {"items, separator, sub-menu", [] { modRegion_MenuHelper_ShowMenu("menu.main", ShowData("m1"), {}); },
       "A|-|B|>(C|D)"},
      {"missing region", [] { modRegion_MenuHelper_ShowMenu("menu.missing", ShowData("m2"), {}); }, ""},
      {"empty region", [] { modRegion_MenuHelper_ShowMenu("menu.none", ShowData("m3"), {}); }, ""},
      {"filter keeps separators and whole sub-menus",
       [] { modRegion_MenuHelper_ShowMenuByFileter("menu.main", {"menu.sub"}, ShowData("m4"), {}); }, "-|>(C|D)"},
      {"empty keep list", [] { modRegion_MenuHelper_ShowMenuByFileter("menu.main", {}, ShowData("m5"), {}); }, "-"},
      {"self-nesting region", [] { modRegion_MenuHelper_ShowMenu("menu.loop", ShowData("m6"), {}); }, "A|>()"},
  };
  beamora::testing::UiLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = ShowData("").strMenuName;
    c.show();
    QMenu* shown = nullptr;
    for (const char* n : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
      // Each case shows under its own name, so at most one of the six should exist here. This
      // relies on the CloseMenu call below: a menu left over from an earlier case would be found
      // where none is expected.
      if (QMenu* m = zxPopMenuManager::getInstance()->GetMenu(n)) shown = m;
    }
    if (c.shape.isEmpty()) {
      EXPECT_EQ(shown, nullptr);
    } else {
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(Shape(shown), c.shape);
      if (std::string(c.name) == "items, separator, sub-menu") {
        ASSERT_TRUE(beamora::testing::WaitUntilUi([&] { return shown->isVisible(); }));
        beamora::testing::SaveScreenshot(shown);
      }
      shown->close();
      zxPopMenuManager::getInstance()->CloseMenu(shown->objectName());
    }
    (void)name;
  }
  EXPECT_EQ(log.Count("RegionMenuHelper", {"region menu.loop nests itself"}), 1);
}

TEST(RegionMenuTest, OverridesAndCallbackReachTheItems) {
  Region("menu.sub2", {"x"});
  Region("menu.over", {"a", "b", "menu.sub2"});
  REGION_HELPER_MENU_DATA menu;
  menu.extra = "default extra";
  menu.subMenuName = "subname";
  menu.subMenuSwitch1 = true;
  // The values are mark, kind and extra text, in that order.
  menu.itemData.insert("a", {"markA", "kindA", ""});
  menu.itemData.insert("b", {"", "", "own extra"});
  menu.itemData.insert("menu.sub2", {"m", "otherKind", ""});
  std::vector<POP_MENU_ITEM_DATA> chosen;
  menu.callback = [&](const POP_MENU_ITEM_DATA& item) { chosen.push_back(item); };
  REGION_HELPER_MENU_DATA other = menu;
  other.callback = nullptr;
  other.itemData.clear();
  EXPECT_TRUE(other == menu);  // callbacks and overrides are not compared
  POP_MENU_SHOW_DATA show = ShowData("over");
  modRegion_MenuHelper_ShowMenu("menu.over", show, menu);
  QMenu* shown = zxPopMenuManager::getInstance()->GetMenu("over");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(Shape(shown), "A|B|>(X)");
  // Chosen items reach the menu data's callback with their filled fields.
  shown->actions().at(0)->trigger();
  shown->actions().at(1)->trigger();
  // "x" has no override of its own, so it takes the menu-wide extra text even though it sits in a
  // sub-menu.
  shown->actions().at(2)->menu()->actions().at(0)->trigger();
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[0].strActionName, "a");
  EXPECT_EQ(chosen[0].strMark, "markA");
  EXPECT_EQ(chosen[0].strKind, "kindA");
  EXPECT_EQ(chosen[0].strExtraText, "default extra");  // an empty override keeps it
  EXPECT_EQ(chosen[1].strExtraText, "own extra");
  EXPECT_EQ(chosen[2].strActionName, "x");
  EXPECT_EQ(chosen[2].strExtraText, "default extra");
  shown->close();
}

}  // namespace
