#pragma once
// Which window is whose parent, and raising windows to the top. UI thread only.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "marlui/marlui_export.h"

// Window types: 0 the main window, 1 its dialogs, 2 free windows.
class MARLUI_EXPORT WindowLayerMgr {
 public:
  static WindowLayerMgr* Instance();

  void Init();
  // Closes the open controlled windows of types 1 and 2 and forgets them all.
  void Uninit();
  // The getter answers the window of `type` (it may answer null); a second
  // registration replaces the first.
  void RegisterGetWindowFunc(int type, std::function<QWidget*()> getter);
  // The window the getter of `type` answers, or null.
  QWidget* GetParentWindow(int type) const;
  // True while the main window (type 0) is visible.
  bool NeedModal() const;
  // Records `widget` as a window of `type` (until it is destroyed).
  void ControlWindow(QWidget* widget, int type);

 private:
  WindowLayerMgr() = default;

  QHash<int, std::function<QWidget*()>> m_getters;
  QList<QPair<QPointer<QWidget>, int>> m_windows;
};

// Keeps `widget` above other windows (stays-on-top); a widget that was
// visible stays visible (changing window flags hides it).
MARLUI_EXPORT void SetWidgetTopLevel(QWidget* widget);
// Opens the file `name` of the folder `dir` with the desktop's handler for
// it (QDesktopServices, whose "file" handler tests may replace); the answer
// is ignored.
MARLUI_EXPORT void OpenSpecificFile(const QString& dir, const QString& name);
// Shows, raises and activates `widget`.
MARLUI_EXPORT void SetForegroundWidget(QWidget* widget);
// Shows and activates the window of `widget` (normal state when minimised).
MARLUI_EXPORT void SetWidgetActive(QWidget* widget);
// Raises `widget` without showing it.
MARLUI_EXPORT void WindowRaiseAction(QWidget* widget);
// Level 100 or more keeps the window on top, 0 clears that; others change nothing.
MARLUI_EXPORT void SetWindowLevelForMac(QWidget* widget, int level);
// The native window id.
MARLUI_EXPORT quintptr GetWindowNumber(QWidget* widget);
