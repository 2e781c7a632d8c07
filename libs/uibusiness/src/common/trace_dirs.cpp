#include "uibusiness/common/trace_dirs.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QStandardPaths>

namespace uibusiness::common {
namespace {

// Enters `name` below `dir`, making it (with `mode`) when missing.
QDir Enter(QDir dir, const QString& name, mode_t mode) {
  if (!dir.cd(name)) {
    ::mkdir(QFile::encodeName(dir.absoluteFilePath(name)).constData(), mode);
    dir.cd(name);
  }
  return dir;
}

}  // namespace

QDir GetTraceDir() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir dir;
  if (!data.isEmpty() && !dir.cd(data)) {
    // Every level: on a new home the folder above the data folder is missing
    // too, and making one level would fail and leave the traces in the working
    // folder.
    QDir().mkpath(data);
    dir.cd(data);
  }
  return Enter(dir, QStringLiteral("trace"), 0777);
}

QDir GetTraceDumpDir() { return Enter(GetTraceDir(), QStringLiteral("dump"), 0700); }
QDir GetWireDumpDir() { return Enter(GetTraceDir(), QStringLiteral("wire"), 0777); }
QDir GetAudioDumpDir() { return Enter(GetTraceDir(), QStringLiteral("voice"), 0777); }

QString GetQtConfPath() {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  dir.cd(QStringLiteral("Resources"));
  return dir.absoluteFilePath(QStringLiteral("qt.conf"));
}

}  // namespace uibusiness::common
