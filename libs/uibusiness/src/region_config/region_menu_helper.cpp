#include "uibusiness/region_config/region_menu_helper.h"

#include <QSet>
#include <QVector>

#include "marlui/log.h"
#include "marlui/region_config.h"

namespace {

const QString kSeparator = QStringLiteral("menu_seperator");

QList<POP_MENU_ITEM_DATA> BuildItems(const QVector<REGION_ACTION_SINGLE_DATA>& actions,
                                     const REGION_HELPER_MENU_DATA& menu, QSet<QString>& path) {
  QList<POP_MENU_ITEM_DATA> items;
  for (const REGION_ACTION_SINGLE_DATA& action : actions) {
    POP_MENU_ITEM_DATA item;
    item.reset();
    if (action.actionName == kSeparator) {
      item.nItemType = POP_MENU_ITEM_SEPARATOR;
      items.append(item);
      continue;
    }
    item.strText = action.text;
    item.strActionName = action.actionName;
    item.strExtraText = menu.extra;
    const auto override = menu.itemData.constFind(action.actionName);
    if (override != menu.itemData.constEnd()) {
      item.strMark = override->mark;
      item.strKind = override->kind;
      if (!override->extra.isEmpty()) item.strExtraText = override->extra;
    }
    QVector<REGION_ACTION_SINGLE_DATA> sub;
    if (modRegionConfig_GetRegionByName(action.actionName, sub)) {
      item.strSubMenuName = menu.subMenuName;
      item.bSubMenuSwitch1 = menu.subMenuSwitch1;
      item.bSubMenuSwitch2 = menu.subMenuSwitch2;
      item.strKind = QStringLiteral("toSubMenu");
      item.nItemType = POP_MENU_ITEM_SUBMENU;  // shown as a sub-menu even when empty
      if (path.contains(action.actionName)) {
        MARLUI_LOG_WARN("RegionMenuHelper", "region {} nests itself", action.actionName);
      } else {
        path.insert(action.actionName);
        item.listSubItems = BuildItems(sub, menu, path);
        path.remove(action.actionName);
      }
    }
    items.append(item);
  }
  return items;
}

void Show(const QString& region, const QVector<REGION_ACTION_SINGLE_DATA>& actions, POP_MENU_SHOW_DATA& show,
          const REGION_HELPER_MENU_DATA& menu) {
  QSet<QString> path{region};
  const QList<POP_MENU_ITEM_DATA> items = BuildItems(actions, menu, path);
  if (menu.callback) show.callback = menu.callback;
  modPopMenu_ShowMenu(show, items);
}

}  // namespace

void modRegion_MenuHelper_ShowMenu(QString region, POP_MENU_SHOW_DATA show, REGION_HELPER_MENU_DATA menu) {
  QVector<REGION_ACTION_SINGLE_DATA> actions;
  if (!modRegionConfig_GetRegionByName(region, actions) || actions.isEmpty()) return;
  Show(region, actions, show, menu);
}

void modRegion_MenuHelper_ShowMenuByFileter(QString region, QStringList keep, POP_MENU_SHOW_DATA show,
                                            REGION_HELPER_MENU_DATA menu) {
  QVector<REGION_ACTION_SINGLE_DATA> actions;
  if (!modRegionConfig_GetRegionByName(region, actions) || actions.isEmpty()) return;
  QVector<REGION_ACTION_SINGLE_DATA> kept;
  for (const REGION_ACTION_SINGLE_DATA& action : actions) {
    if (action.actionName == kSeparator || keep.contains(action.actionName)) kept.append(action);
  }
  Show(region, kept, show, menu);
}
