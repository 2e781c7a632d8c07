#pragma once
// Translation overrides: the file "cfg_translater.oem" and texts set at run
// time map translation key -> language code -> text; every map the
// translation loader builds passes through ApplyTranslaterCfgData.

#include <QMap>
#include <QObject>

#include "uibusiness/oem_config/oem_config_helper.h"

class UIBUSINESS_EXPORT COemConfigTranslaterHelper : public QObject, public COemConfigHelper {
  Q_OBJECT

 public:
  explicit COemConfigTranslaterHelper(OEM_CFG_TYPE type);

  // Under the helper mutex: for each key of the file whose object holds a
  // text for `language`, map[key] = that text (inserted when absent). 3
  // (map unchanged) when the file is no object, else 0.
  virtual int ApplyCfg(QMap<QString, QString>& map, const QString& language);
  using COemConfigHelper::SetCustomData;
  // Under the custom-data mutex: custom[key][language] = text; 0. Any thread.
  int SetCustomData(const QString& key, const QString& language, const QString& text) override;
  // ApplyCfg over the custom texts, under the custom-data mutex.
  virtual int ApplyData(QMap<QString, QString>& map, const QString& language);
  // ApplyCfg then ApplyData (a run-time text wins); the two mutexes are
  // never held together.
  virtual void ApplyTranslaterCfgData(QMap<QString, QString>& map, const QString& language);

 private:
  std::mutex m_customMutex;
  QJsonDocument m_customJsonDoc;
};

// Holds (and owns) the translation helper and loads its file.
class UIBUSINESS_EXPORT COemConfigTranslaterMgr {
 public:
  COemConfigTranslaterMgr() = default;
  virtual ~COemConfigTranslaterMgr();
  COemConfigTranslaterMgr(const COemConfigTranslaterMgr&) = delete;
  COemConfigTranslaterMgr& operator=(const COemConfigTranslaterMgr&) = delete;

  // Stores `helper` (owned) and runs its InitHelper.
  void SetHelper(COemConfigHelper* helper);
  void ReleaseHelper();
  // 4 without helper; else reads and parses the file (results ignored), 0.
  int LoadCfg();
  int SetCustomText(const QString& key, const QString& language, const QString& text);

 private:
  COemConfigHelper* m_pHelper = nullptr;
};
