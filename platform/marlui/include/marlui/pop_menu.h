#pragma once
// Pop-up menus by name and the stack of pop-up widgets, both closed by
// clicks outside them and by the application's deactivation. UI thread only.

#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>

#include "marlui/marlui_export.h"

class QMenu;
class QWidget;

enum POP_MENU_ITEM_TYPE { POP_MENU_ITEM_NORMAL = 0, POP_MENU_ITEM_CHECKABLE = 1, POP_MENU_ITEM_SUBMENU = 2,
                          POP_MENU_ITEM_SEPARATOR = 3 };

// One item. A non-empty listSubItems makes it a sub-menu whatever its type.
struct MARLUI_EXPORT POP_MENU_ITEM_DATA {
  int nItemType = POP_MENU_ITEM_NORMAL;
  QString strText;
  // The item's identifier; without an action or a callback, the region
  // action of this name is triggered.
  QString strActionName;
  QString strMark;
  QString strKind;
  QString strExtraText;
  QString strSubMenuName;
  QList<POP_MENU_ITEM_DATA> listSubItems;
  bool bSubMenuSwitch1 = false;
  bool bSubMenuSwitch2 = false;
  bool bEnabled = true;
  bool bChecked = false;
  QVariant varData;
  // Run when the item is chosen (first choice).
  std::function<void()> action;

  void reset() { *this = POP_MENU_ITEM_DATA{}; }
};

// How a menu shows: its name (one menu per name), parent, global position,
// and the callback for chosen items without their own action.
struct MARLUI_EXPORT POP_MENU_SHOW_DATA {
  QString strMenuName;
  QWidget* pParent = nullptr;
  QPoint ptPos;
  std::function<void(const POP_MENU_ITEM_DATA& item)> callback;
};

class MARLUI_EXPORT zxPopMenuManager {
 public:
  static zxPopMenuManager* getInstance();

  // Closes the menu of the same name, then pops the new one up (QMenu::popup,
  // object name = the menu's name, sub-menus "<name>_sub"). A choice runs the
  // item's action, else the callback, else the region action of the item's
  // identifier; an exception is caught and logged.
  QMenu* ShowMenu(const POP_MENU_SHOW_DATA& show, const QList<POP_MENU_ITEM_DATA>& items);
  void CloseMenu(const QString& name);
  QMenu* GetMenu(const QString& name) const;
  // A press at `globalPos` outside every open menu (and its tolerance) closes them.
  void processGlobalMouseEvent(const QPoint& globalPos);
  void processDeactiveEvent();
  void SetToleranceSize(int px) { m_tolerance = px < 0 ? 0 : px; }

 private:
  zxPopMenuManager() = default;
  QMap<QString, QPointer<QMenu>> m_menus;
  int m_tolerance = 0;
};

// Pop-up widgets stacked in the order shown; they are hidden (closed) from
// the top.
class MARLUI_EXPORT zxPopWidgetsMgr {
 public:
  static zxPopWidgetsMgr* getInstance();

  void PushPopWidget(QWidget* widget);
  // A press outside the top visible pop-up widget closes it.
  void processMousePressEvent(const QPoint& globalPos, bool isPress);
  void processDeactiveEvent();
  bool CheckIfExistShowPopWidget();
  void CloseStackTopWidget();

 private:
  zxPopWidgetsMgr() = default;
  void Prune();
  QVector<QPointer<QWidget>> m_stack;
};

MARLUI_EXPORT QMenu* modPopMenu_ShowMenu(const POP_MENU_SHOW_DATA& show, const QList<POP_MENU_ITEM_DATA>& items);
MARLUI_EXPORT void modPopMenu_CloseMenu(const QString& name);
MARLUI_EXPORT void modPopWidget_PushPopWidget(QWidget* widget);
MARLUI_EXPORT bool modPopWidget_CheckIfExistShowPopWidget();
MARLUI_EXPORT void modPopWidget_CloseStackTopWidget();

namespace MenuBar {
// Pixels around an open menu in which a press does not close it.
MARLUI_EXPORT void modMenuBar_SetMenuBarToleranceSize(int px);
}  // namespace MenuBar
