#pragma once
// The shared core of the OEM configuration: the kinds of OEM data with their
// files in the OEM folder ("Resources/oemcfg" beside the executable's
// folder), the helper base class and the OEM result codes:
//   0 success, 1 the file would not open, 2 invalid JSON, 3 JSON that is not
//   an object, 4 unsupported or no manager/helper, 6 an unknown operation key
//   or an argument that does not convert.

#include <QJsonDocument>
#include <QString>
#include <QVariant>
#include <mutex>

#include "uibusiness/uibusiness_export.h"

enum OEM_CFG_TYPE {
  OEM_CFG_TYPE_THEME = 0,
  OEM_CFG_TYPE_TRANSLATER = 1,
  OEM_CFG_TYPE_REGION = 2,
  OEM_CFG_TYPE_REGION_FOR_OEM = 3,
};

class UIBUSINESS_EXPORT OemConfigCommon {
 public:
  // end - start, or end - start + 4294967295 when end < start.
  static long GetSpanTime(long start, long end);
  // The kind's file inside the OEM folder; "" for an unknown kind.
  static QString GetCfgName(OEM_CFG_TYPE type);
  // The absolute path of `name` inside the OEM folder (the folder itself
  // for ""; an absolute `name` unchanged). A missing folder is created
  // (mode 0700, with its parents); one that cannot be made reads as "no OEM
  // data".
  static QString SetOemCfgFile(const QString& name);
};

// A helper owns one configuration file, its parsed document and a mutex.
// Concrete helpers derive from QObject first and from this second; they are
// held as COemConfigHelper*.
class UIBUSINESS_EXPORT COemConfigHelper {
 public:
  explicit COemConfigHelper(OEM_CFG_TYPE type);
  virtual ~COemConfigHelper();
  COemConfigHelper(const COemConfigHelper&) = delete;
  COemConfigHelper& operator=(const COemConfigHelper&) = delete;

  // SetCfgFile(GetCfgName(type)).
  virtual void InitHelper();
  virtual void ReloadHelper() {}
  virtual void SetCfgType(OEM_CFG_TYPE type) { m_eCfgType = type; }
  virtual void SetCfgFile(const QString& name);
  // Under the helper mutex: `text` = the file's UTF-8 text up to its first
  // NUL byte; 1 (text unchanged) when it cannot be opened, else 0.
  virtual int ReadCfgFile(QString& text);
  virtual int ReservedCfgOperation() { return 0; }
  // Replaces the document by the parse of `text` (null when it fails): 2 not
  // JSON, 3 not an object, else 0. Takes no lock.
  virtual int ParseCfgData(const QString& text);
  virtual int SetCustomData(const QString& first, const QString& second, const QString& third) = 0;
  virtual int SetCustomData(const QString& key, const QVariant& value);
  virtual int SetCustomData(const QString& key, const QVariant& first, const QVariant& second);
  virtual int GetCustomData(const QString& key, const QVariant& in, QVariant& out);
  virtual QString GetCfgDataTarget(const QString& name);
  virtual bool GetCfgCustomValue(const QString& key, QString& value);
  virtual QString& GetCfgFilePath() { return m_strCfgFilePath; }
  // Assigns `path` as it stands (no folder resolution).
  virtual void SetCfgFilePath(const QString& path) { m_strCfgFilePath = path; }
  virtual QJsonDocument& GetCfgJsonDoc() { return m_cfgJsonDoc; }
  virtual void ApplyRegionCfgData() {}
  virtual std::mutex& GetCfgMutex() { return m_cfgMutex; }
  virtual OEM_CFG_TYPE& GetCfgType() { return m_eCfgType; }

 private:
  QString m_strCfgFilePath;
  QJsonDocument m_cfgJsonDoc;
  std::mutex m_cfgMutex;
  OEM_CFG_TYPE m_eCfgType;
};
