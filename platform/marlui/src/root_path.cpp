#include "marlui/root_path.h"

#include <QFile>
#include <QStandardPaths>

QDir GetRootPath() {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (path.isEmpty() || !QDir().mkpath(path)) return QDir::current();
  // The application's own data: nobody else reads it.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return QDir(path);
}
