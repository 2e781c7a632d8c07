#include "uibusiness/package_info/package_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <mutex>

#include "uibusiness/env/public_env.h"

namespace {

struct PackageInfo {
  std::mutex mutex;
  bool loaded = false;
  QString location = QStringLiteral("cn");
  bool international = false;
};

PackageInfo& Info() {
  static PackageInfo info;
  return info;
}

// Runs under the info's mutex.
void Load(PackageInfo& info) {
  if (info.loaded) return;
  if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_sdk"), false)) return;
  info.loaded = true;
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  QFile file(dir.absoluteFilePath(QStringLiteral("Resources/data/package-info.json")));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  file.close();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return;
  const QJsonObject object = doc.object();
  const QJsonValue location = object.value(QStringLiteral("location"));
  if (location.isUndefined() || location.isNull()) return;
  info.location = location.toString();
  info.international = info.location == QLatin1String("international");
}

}  // namespace

bool IsInternationalVersion() {
  PackageInfo& info = Info();
  std::lock_guard lock(info.mutex);
  Load(info);
  return info.international;
}

QString GetPublishLocation() {
  PackageInfo& info = Info();
  std::lock_guard lock(info.mutex);
  Load(info);
  return info.location;
}
