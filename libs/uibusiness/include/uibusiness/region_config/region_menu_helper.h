#pragma once
// A region as a popup menu: each action an item, "menu_seperator" a
// separator, an action named like a region a sub-menu of that region. UI
// thread.

#include <QMap>
#include <QString>
#include <QStringList>

#include "marlui/pop_menu.h"
#include "uibusiness/uibusiness_export.h"

struct UIBUSINESS_EXPORT REGION_HELPER_MENU_ITEM_DATA {
  QString mark;
  QString kind;
  QString extra;  // used only when not empty

  void reset() { *this = REGION_HELPER_MENU_ITEM_DATA(); }
  bool operator==(const REGION_HELPER_MENU_ITEM_DATA& other) const {
    return mark == other.mark && kind == other.kind && extra == other.extra;
  }
};

struct UIBUSINESS_EXPORT REGION_HELPER_MENU_DATA {
  QString subMenuName;
  bool subMenuSwitch1 = false;
  bool subMenuSwitch2 = false;
  QString extra;
  decltype(POP_MENU_SHOW_DATA::callback) callback;
  QMap<QString, REGION_HELPER_MENU_ITEM_DATA> itemData;  // by action name

  void reset() { *this = REGION_HELPER_MENU_DATA(); }
  // The first four fields only.
  bool operator==(const REGION_HELPER_MENU_DATA& other) const {
    return subMenuName == other.subMenuName && subMenuSwitch1 == other.subMenuSwitch1 &&
           subMenuSwitch2 == other.subMenuSwitch2 && extra == other.extra;
  }
};

// Nothing for a region that does not exist or lists no action. A region
// already being expanded on the current path becomes an empty sub-menu (a
// warning "region {} nests itself", tag "RegionMenuHelper").
UIBUSINESS_EXPORT void modRegion_MenuHelper_ShowMenu(QString region, POP_MENU_SHOW_DATA show,
                                                     REGION_HELPER_MENU_DATA menu);
// The same with the top level reduced to the actions in `keep` (separators stay).
UIBUSINESS_EXPORT void modRegion_MenuHelper_ShowMenuByFileter(QString region, QStringList keep,
                                                              POP_MENU_SHOW_DATA show, REGION_HELPER_MENU_DATA menu);
