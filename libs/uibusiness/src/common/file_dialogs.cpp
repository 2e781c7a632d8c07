/*
 * Asks the user for file or folder names through Qt's static dialogs, or through an installed hook
 * that answers in their place. The four public functions all go through Ask, which works with
 * lists; the single-name ones cut its answer down with First. A cancelled dialog therefore reaches
 * the caller as an empty string or an empty list.
 */
#include "uibusiness/common/file_dialogs.h"

#include <QFileDialog>

namespace uibusiness::common {
namespace {

// Built on first use, so a hook can be set even from another file's static initialisation.
FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}

QStringList Ask(FileDialogKind kind, QWidget* parent, const QString& caption, const QString& dir,
                const QString& filter) {
  // A set hook takes over every kind of request, and no Qt dialog opens.
  if (Hook()) return Hook()(FileDialogRequest{kind, parent, caption, dir, filter});
  switch (kind) {
    case FileDialogKind::kSaveFile: {
      QString name = QFileDialog::getSaveFileName(parent, caption, dir, filter);
      // An empty name means cancelled; it must not become a list holding one empty string.
      return name.isEmpty() ? QStringList{} : QStringList{name};
    }
    case FileDialogKind::kOpenFile: {
      QString name = QFileDialog::getOpenFileName(parent, caption, dir, filter);
      return name.isEmpty() ? QStringList{} : QStringList{name};
    }
    case FileDialogKind::kOpenFiles:
      return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    case FileDialogKind::kExistingDirectory: {
      QString name = QFileDialog::getExistingDirectory(parent, caption, dir);
      return name.isEmpty() ? QStringList{} : QStringList{name};
    }
  }
  return {};
}

QString First(const QStringList& names) { return names.isEmpty() ? QString() : names.first(); }

}  // namespace

// Replaces the hook for the whole process; there is no lock around it.
void SetFileDialogHook(FileDialogHook hook) { Hook() = std::move(hook); }

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  return First(Ask(FileDialogKind::kSaveFile, parent, caption, dir, filter));
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  return First(Ask(FileDialogKind::kOpenFile, parent, caption, dir, filter));
}

QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  return Ask(FileDialogKind::kOpenFiles, parent, caption, dir, filter);
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return First(Ask(FileDialogKind::kExistingDirectory, parent, caption, dir, {}));
}

}  // namespace uibusiness::common
