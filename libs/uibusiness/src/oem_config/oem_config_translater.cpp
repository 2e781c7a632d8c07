#include "uibusiness/oem_config/oem_config_translater.h"

#include <QJsonObject>

#include "oem_config/oem_document.h"

namespace {

// The member name is the map key unchanged, so that non-ASCII keys match.
int ApplyDocument(const QJsonDocument& doc, QMap<QString, QString>& map, const QString& language) {
  if (!doc.isObject()) return 3;
  const QJsonObject object = doc.object();
  for (const QString& key : object.keys()) {
    const QJsonValue texts = object.value(key);
    if (!texts.isObject()) continue;
    const QJsonValue text = texts.toObject().value(language);
    if (text.isString()) map.insert(key, text.toString());
  }
  return 0;
}

}  // namespace

COemConfigTranslaterHelper::COemConfigTranslaterHelper(OEM_CFG_TYPE type) : COemConfigHelper(type) {}

int COemConfigTranslaterHelper::ApplyCfg(QMap<QString, QString>& map, const QString& language) {
  std::lock_guard lock(GetCfgMutex());
  return ApplyDocument(GetCfgJsonDoc(), map, language);
}

int COemConfigTranslaterHelper::SetCustomData(const QString& key, const QString& language, const QString& text) {
  std::lock_guard lock(m_customMutex);
  uibusiness::oem::SetNestedText(m_customJsonDoc, key, language, text);
  return 0;
}

int COemConfigTranslaterHelper::ApplyData(QMap<QString, QString>& map, const QString& language) {
  std::lock_guard lock(m_customMutex);
  return ApplyDocument(m_customJsonDoc, map, language);
}

void COemConfigTranslaterHelper::ApplyTranslaterCfgData(QMap<QString, QString>& map, const QString& language) {
  ApplyCfg(map, language);
  ApplyData(map, language);
}

COemConfigTranslaterMgr::~COemConfigTranslaterMgr() { delete m_pHelper; }

void COemConfigTranslaterMgr::SetHelper(COemConfigHelper* helper) {
  m_pHelper = helper;
  if (m_pHelper) m_pHelper->InitHelper();
}

void COemConfigTranslaterMgr::ReleaseHelper() {
  delete m_pHelper;
  m_pHelper = nullptr;
}

int COemConfigTranslaterMgr::LoadCfg() {
  if (!m_pHelper) return 4;
  uibusiness::oem::LoadHelperFile(*m_pHelper);
  return 0;
}

int COemConfigTranslaterMgr::SetCustomText(const QString& key, const QString& language, const QString& text) {
  return m_pHelper ? m_pHelper->SetCustomData(key, language, text) : 4;
}
