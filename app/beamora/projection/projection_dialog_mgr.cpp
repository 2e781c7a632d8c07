/*
 * Keeps the list of open dialog kinds and turns close requests into signals. Closing does not
 * itself change the list: a kind leaves it only through RemoveDialog, which
 * ProjectionMessageDialog calls from its destructor.
 */
#include "projection/projection_dialog_mgr.h"

ProjectionDialogMgr* ProjectionDialogMgr::Instance() {
  static auto* const instance = [] {
    // Runs once, before the instance exists, so that queued connections can carry the enum.
    qRegisterMetaType<ProjectionDialogType>("ProjectionDialogType");
    return new ProjectionDialogMgr;
  }();
  return instance;
}

bool ProjectionDialogMgr::AddDialog(ProjectionDialogType type) {
  if (m_dialogs.contains(type)) return false;
  m_dialogs.append(type);
  return true;
}

bool ProjectionDialogMgr::IsDialogShown(ProjectionDialogType type) const { return m_dialogs.contains(type); }

void ProjectionDialogMgr::RemoveDialog(ProjectionDialogType type) { m_dialogs.removeOne(type); }

void ProjectionDialogMgr::CloseDialog(ProjectionDialogType type) {
  if (m_dialogs.contains(type)) emit SignalCloseDialog(type);
}

void ProjectionDialogMgr::CloseAllDialogs() {
  const QList<int> open = m_dialogs;
  for (int type : open) {
    if (type != DialogAbnormalDevice) emit SignalCloseDialog(static_cast<ProjectionDialogType>(type));
  }
}
