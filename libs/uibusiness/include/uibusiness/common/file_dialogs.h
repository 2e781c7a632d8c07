#pragma once
// The one way the library asks the user for file and folder names. By
// default each call shows the matching QFileDialog; a host or a test may
// install a hook that answers instead (no modal dialog is shown then).
// UI thread only.

#include <QString>
#include <QStringList>
#include <functional>

#include "uibusiness/uibusiness_export.h"

class QWidget;

namespace uibusiness::common {

enum class FileDialogKind { kSaveFile, kOpenFile, kOpenFiles, kExistingDirectory };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpenFile;
  QWidget* parent = nullptr;
  QString caption;
  QString dir;     // starting folder, or path and file name
  QString filter;  // empty for folders
};

// The hook answers the chosen names (empty: cancelled); at most the first
// one counts for the single-name kinds. An empty hook restores the dialogs.
using FileDialogHook = std::function<QStringList(const FileDialogRequest&)>;
UIBUSINESS_EXPORT void SetFileDialogHook(FileDialogHook hook);

UIBUSINESS_EXPORT QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                          const QString& filter);
UIBUSINESS_EXPORT QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                          const QString& filter);
UIBUSINESS_EXPORT QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                               const QString& filter);
UIBUSINESS_EXPORT QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

}  // namespace uibusiness::common
