#pragma once
// The process-wide list of open dialog kinds: at most one dialog per kind is
// open, and dialogs close themselves when their kind is closed here. UI
// thread only (not locked).

#include <QList>
#include <QObject>

#include "projection/projection_dialog_type.h"

class ProjectionDialogMgr : public QObject {
  Q_OBJECT

 public:
  // Made on first use, never destroyed while the application runs.
  static ProjectionDialogMgr* Instance();

  // Appends `type` unless it is listed; true when it was added.
  bool AddDialog(ProjectionDialogType type);
  bool IsDialogShown(ProjectionDialogType type) const;
  // Removes the first occurrence of `type`, if any.
  void RemoveDialog(ProjectionDialogType type);
  // Emits SignalCloseDialog(type) when `type` is listed.
  void CloseDialog(ProjectionDialogType type);
  // Emits SignalCloseDialog for every listed kind but DialogAbnormalDevice,
  // in list order, over a copy of the list taken first (dialogs that close
  // meanwhile leave the live list only).
  void CloseAllDialogs();
  // The open kinds in the order they were opened.
  QList<int> OpenDialogs() const { return m_dialogs; }

 signals:
  void SignalCloseDialog(ProjectionDialogType eType);

 private:
  ProjectionDialogMgr() = default;

  QList<int> m_dialogs;
};
