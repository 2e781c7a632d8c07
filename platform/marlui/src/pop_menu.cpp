/*
 * Shows named popup menus and keeps a stack of popup widgets, closing both when the user presses
 * elsewhere or the program is deactivated. zxPopMenuManager turns item data into a QMenu,
 * remembers it by name and runs Choose when an item is triggered. zxPopWidgetsMgr orders widgets
 * by when they were pushed and closes the topmost visible one. Both hold QPointers, so a menu or
 * widget deleted elsewhere reads as null, and the free functions at the end forward to the two
 * singletons.
 */
#include "marlui/pop_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <exception>
#include <memory>

#include "marlui/log.h"
#include "marlui/region_config.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"

namespace {

using Callback = std::function<void(const POP_MENU_ITEM_DATA&)>;

// The item's own action comes first, then the menu's callback, then the region action by name;
// just one of them runs. Exceptions stop here because they must not pass through Qt's signal and
// event code.
void Choose(const POP_MENU_ITEM_DATA& item, const Callback& callback) {
  try {
    if (item.action) {
      item.action();
    } else if (callback) {
      callback(item);
    } else if (!item.strActionName.isEmpty()) {
      modRegionConfig_TriggerAction(item.strActionName, item.varData);
    }
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("zxPopMenuManager", "menu item {} threw: {}", item.strActionName, e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("zxPopMenuManager", "menu item {} threw", item.strActionName);
  }
}

void Fill(QMenu* menu, const QString& name, const QList<POP_MENU_ITEM_DATA>& items,
          const std::shared_ptr<Callback>& callback) {
  for (const POP_MENU_ITEM_DATA& item : items) {
    if (item.nItemType == POP_MENU_ITEM_SEPARATOR) {
      menu->addSeparator();
      continue;
    }
    const QString text = zxTranslateMgr::GetInstance()->GetTranslateResult(item.strText);
    // An item with sub items becomes a submenu whatever its type says, and its own action is never
    // connected.
    if (!item.listSubItems.isEmpty() || item.nItemType == POP_MENU_ITEM_SUBMENU) {
      QMenu* sub = menu->addMenu(text);
      sub->setObjectName(name + QStringLiteral("_sub"));
      sub->setEnabled(item.bEnabled);
      // The top menu's name is passed down unchanged, so submenus at every depth of "edit" are
      // called "edit_sub".
      Fill(sub, name, item.listSubItems, callback);
      continue;
    }
    QAction* action = menu->addAction(text);
    action->setObjectName(item.strActionName);
    action->setEnabled(item.bEnabled);
    if (item.nItemType == POP_MENU_ITEM_CHECKABLE) {
      action->setCheckable(true);
      action->setChecked(item.bChecked);
    }
    // The item is copied into the handler because the caller's list may be gone by the time of the
    // click. With the menu as context, the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, menu, [item, callback] { Choose(item, *callback); });
  }
}

}  // namespace

zxPopMenuManager* zxPopMenuManager::getInstance() {
  static zxPopMenuManager instance;
  return &instance;
}

QMenu* zxPopMenuManager::ShowMenu(const POP_MENU_SHOW_DATA& show, const QList<POP_MENU_ITEM_DATA>& items) {
  // One menu per name: showing a name again closes its predecessor.
  CloseMenu(show.strMenuName);
  auto* menu = new QMenu(show.pParent);
  menu->setObjectName(show.strMenuName);
  // The menu deletes itself after closing, so callers must not keep the returned pointer beyond
  // that; the QPointer in m_menus turns null.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  zxSetStyleSheet(menu, QStringLiteral("PopMenu"));
  Fill(menu, show.strMenuName, items, std::make_shared<Callback>(show.callback));
  m_menus.insert(show.strMenuName, menu);
  MARLUI_LOG_DEBUG("zxPopMenuManager", "show menu {} with {} items", show.strMenuName, items.size());
  // popup() returns at once, so the choice arrives later through the connected actions.
  menu->popup(show.ptPos);
  return menu;
}

void zxPopMenuManager::CloseMenu(const QString& name) {
  QPointer<QMenu> menu = m_menus.take(name);
  if (menu) menu->close();
}

QMenu* zxPopMenuManager::GetMenu(const QString& name) const { return m_menus.value(name).data(); }

void zxPopMenuManager::processGlobalMouseEvent(const QPoint& globalPos) {
  bool inside = false;
  for (const QPointer<QMenu>& menu : m_menus) {
    if (menu && menu->isVisible() &&
        menu->geometry().adjusted(-m_tolerance, -m_tolerance, m_tolerance, m_tolerance).contains(globalPos)) {
      inside = true;
    }
  }
  // Sub-menus are separate windows: a press in one keeps the menus open.
  for (const QPointer<QMenu>& menu : m_menus) {
    if (!menu) continue;
    // findChildren searches recursively, so submenus of submenus are covered as well.
    for (QMenu* sub : menu->findChildren<QMenu*>()) {
      if (sub->isVisible() && sub->geometry().contains(globalPos)) inside = true;
    }
  }
  if (!inside) processDeactiveEvent();
}

void zxPopMenuManager::processDeactiveEvent() {
  // Closes from a copy with m_menus already empty, so handlers that run during close() can show or
  // close menus without disturbing this loop.
  const auto menus = m_menus;
  m_menus.clear();
  for (const QPointer<QMenu>& menu : menus) {
    if (menu) menu->close();
  }
}

zxPopWidgetsMgr* zxPopWidgetsMgr::getInstance() {
  static zxPopWidgetsMgr instance;
  return &instance;
}

void zxPopWidgetsMgr::Prune() {
  // The methods below use the stack entries without a null check, so they call this first.
  m_stack.erase(std::remove_if(m_stack.begin(), m_stack.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
                m_stack.end());
}

void zxPopWidgetsMgr::PushPopWidget(QWidget* widget) {
  if (!widget) return;
  Prune();
  // Pushing a widget again moves it to the top instead of listing it twice.
  m_stack.removeAll(widget);
  m_stack.push_back(widget);
}

bool zxPopWidgetsMgr::CheckIfExistShowPopWidget() {
  Prune();
  for (const QPointer<QWidget>& w : m_stack) {
    if (w->isVisible()) return true;
  }
  return false;
}

void zxPopWidgetsMgr::CloseStackTopWidget() {
  Prune();
  for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
    if ((*it)->isVisible()) {
      QPointer<QWidget> top = *it;
      // A reverse iterator's base() is one element further on, so the step with std::next makes it
      // point at this very widget. The entry goes before close(), and the return matters because
      // the erase invalidates the iterator.
      m_stack.erase(std::next(it).base());
      top->close();
      return;
    }
  }
}

void zxPopWidgetsMgr::processMousePressEvent(const QPoint& globalPos, bool isPress) {
  if (!isPress) return;
  Prune();
  for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
    QWidget* w = *it;
    if (!w->isVisible()) continue;
    // Only the topmost visible widget is tested: a press inside it closes nothing, and a press
    // outside closes it alone, leaving those beneath open.
    if (!w->rect().contains(w->mapFromGlobal(globalPos))) CloseStackTopWidget();
    return;
  }
}

void zxPopWidgetsMgr::processDeactiveEvent() {
  const auto stack = m_stack;
  m_stack.clear();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    // Closes from the top down; the check is needed because closing one widget may delete another
    // in the copy.
    if (*it) (*it)->close();
  }
}

QMenu* modPopMenu_ShowMenu(const POP_MENU_SHOW_DATA& show, const QList<POP_MENU_ITEM_DATA>& items) {
  return zxPopMenuManager::getInstance()->ShowMenu(show, items);
}

void modPopMenu_CloseMenu(const QString& name) { zxPopMenuManager::getInstance()->CloseMenu(name); }
void modPopWidget_PushPopWidget(QWidget* widget) { zxPopWidgetsMgr::getInstance()->PushPopWidget(widget); }
bool modPopWidget_CheckIfExistShowPopWidget() { return zxPopWidgetsMgr::getInstance()->CheckIfExistShowPopWidget(); }
void modPopWidget_CloseStackTopWidget() { zxPopWidgetsMgr::getInstance()->CloseStackTopWidget(); }

namespace MenuBar {
void modMenuBar_SetMenuBarToleranceSize(int px) { zxPopMenuManager::getInstance()->SetToleranceSize(px); }
}  // namespace MenuBar
