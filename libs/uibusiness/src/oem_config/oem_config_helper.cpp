#include "uibusiness/oem_config/oem_config_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>

#include <sys/stat.h>

long OemConfigCommon::GetSpanTime(long start, long end) {
  return end >= start ? end - start : end - start + 4294967295L;
}

QString OemConfigCommon::GetCfgName(OEM_CFG_TYPE type) {
  switch (type) {
    case OEM_CFG_TYPE_THEME:
      return QStringLiteral("cfg_theme/cfg_theme_light.oem");
    case OEM_CFG_TYPE_TRANSLATER:
      return QStringLiteral("cfg_translater.oem");
    case OEM_CFG_TYPE_REGION:
      return QStringLiteral("cfg_region.oem");
    case OEM_CFG_TYPE_REGION_FOR_OEM:
      return QStringLiteral("cfg_region_for_oem.oem");
  }
  return {};
}

QString OemConfigCommon::SetOemCfgFile(const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  const QString folder = QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("Resources/oemcfg")));
  if (!QFileInfo(folder).isDir()) {
    // Owner only: the folder may later hold a reseller's data. A failure
    // shows later as a file that cannot be read.
    const QByteArray path = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(path.constData(), 0700);
  }
  if (name.isEmpty()) return folder;
  return QDir(folder).filePath(name);
}

COemConfigHelper::COemConfigHelper(OEM_CFG_TYPE type) : m_eCfgType(type) {}

COemConfigHelper::~COemConfigHelper() = default;

void COemConfigHelper::InitHelper() { SetCfgFile(OemConfigCommon::GetCfgName(m_eCfgType)); }

void COemConfigHelper::SetCfgFile(const QString& name) { m_strCfgFilePath = OemConfigCommon::SetOemCfgFile(name); }

int COemConfigHelper::ReadCfgFile(QString& text) {
  std::lock_guard lock(m_cfgMutex);
  QFile file(m_strCfgFilePath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return 1;
  const QByteArray bytes = file.readAll();
  const int nul = bytes.indexOf('\0');
  text = QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
  return 0;
}

int COemConfigHelper::ParseCfgData(const QString& text) {
  QJsonParseError error{};
  m_cfgJsonDoc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return 2;
  return m_cfgJsonDoc.isObject() ? 0 : 3;
}

int COemConfigHelper::SetCustomData(const QString&, const QVariant&) { return 4; }

int COemConfigHelper::SetCustomData(const QString&, const QVariant&, const QVariant&) { return 4; }

int COemConfigHelper::GetCustomData(const QString&, const QVariant&, QVariant&) { return 4; }

QString COemConfigHelper::GetCfgDataTarget(const QString&) { return {}; }

bool COemConfigHelper::GetCfgCustomValue(const QString&, QString&) { return false; }
