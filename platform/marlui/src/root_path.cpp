#include "marlui/root_path.h"

#include <QStandardPaths>

QDir GetRootPath() {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (path.isEmpty() || !QDir().mkpath(path)) return QDir::current();
  return QDir(path);
}
