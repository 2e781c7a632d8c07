/*
 * Keeps a list of windows, each with an integer type, and a table of getter functions by type, and
 * answers from both whether a visible type 0 window exists. ControlWindow adds a window or changes
 * its type, and Uninit empties the list and closes some of the windows in it. The free functions
 * use none of that state: each one shows, raises, activates or pins a single widget.
 */
#include "marlui/window_layer_mgr.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

WindowLayerMgr* WindowLayerMgr::Instance() {
  static WindowLayerMgr instance;
  return &instance;
}

void WindowLayerMgr::Init() {}

void WindowLayerMgr::Uninit() {
  // The loop runs over a copy while the member is already empty, so code that runs during close()
  // can register windows without disturbing the iteration.
  const auto windows = m_windows;
  m_windows.clear();
  for (const auto& [window, type] : windows) {
    // Type 0 windows are dropped from the list but stay open.
    if (window && (type == 1 || type == 2) && window->isVisible()) window->close();
  }
}

void WindowLayerMgr::RegisterGetWindowFunc(int type, std::function<QWidget*()> getter) {
  m_getters.insert(type, std::move(getter));
}

QWidget* WindowLayerMgr::GetParentWindow(int type) const {
  auto it = m_getters.constFind(type);
  return it != m_getters.constEnd() && *it ? (*it)() : nullptr;
}

bool WindowLayerMgr::NeedModal() const {
  QWidget* main = GetParentWindow(0);
  if (main && main->isVisible()) return true;
  for (const auto& [window, type] : m_windows) {
    if (type == 0 && window && window->isVisible()) return true;
  }
  return false;
}

void WindowLayerMgr::ControlWindow(QWidget* widget, int type) {
  if (!widget) return;
  // Removes null entries as well as the widget's earlier entry, so a widget is listed once:
  // registered as type 1 and then as type 2, it remains only as 2.
  m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                 [widget](const auto& entry) { return !entry.first || entry.first == widget; }),
                  m_windows.end());
  m_windows.append({widget, type});
}

namespace {

void SetStaysOnTop(QWidget* widget, bool onTop) {
  if (!widget || bool(widget->windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
  // Changing a window flag hides a visible widget, so the visibility is read before the change and
  // restored after it.
  const bool visible = widget->isVisible();
  widget->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (visible) widget->show();
}

}  // namespace

void SetWidgetTopLevel(QWidget* widget) {
  if (!widget) return;
  SetStaysOnTop(widget, true);
  if (widget->isVisible()) widget->raise();
}

void OpenSpecificFile(const QString& dir, const QString& name) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(dir).filePath(name)));
}

void SetForegroundWidget(QWidget* widget) {
  if (!widget) return;
  widget->show();
  widget->raise();
  widget->activateWindow();
}

void SetWidgetActive(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  // Clears only the minimized bit, so a window that was maximized before comes back maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->activateWindow();
}

void WindowRaiseAction(QWidget* widget) {
  if (widget) widget->raise();
}

void SetWindowLevelForMac(QWidget* widget, int level) {
  // A level from 1 to 99, or a negative one, leaves the flag as it is.
  if (level >= 100) SetStaysOnTop(widget, true);
  else if (level == 0) SetStaysOnTop(widget, false);
}

quintptr GetWindowNumber(QWidget* widget) { return widget ? static_cast<quintptr>(widget->winId()) : 0; }
