#pragma once
// UI status values by integer id, with a change signal. Made on first use
// (any thread, once); reads, writes and the signal belong to the UI thread.

#include <QMap>
#include <QObject>
#include <QVariant>

#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT StatusMgr : public QObject {
  Q_OBJECT

 public:
  static StatusMgr* GetInstance();

  // An id never set reads (and from then on holds) an invalid value.
  QVariant GetValue(int id);
  int GetInt(int id);         // -1 when not convertible
  QString GetString(int id);  // "" when not convertible
  bool GetBool(int id);       // false when not convertible
  // Stores and signals (directly) unless the id already holds an equal value.
  void SetValue(int id, const QVariant& value);
  void SetInt(int id, int value) { SetValue(id, QVariant(value)); }
  void SetString(int id, const QString& value) { SetValue(id, QVariant(value)); }
  void SetBool(int id, bool value) { SetValue(id, QVariant(value)); }

 signals:
  void SignalStatusChange(int nStatus, QVariant value);

 private:
  StatusMgr() = default;
  QMap<int, QVariant> m_mapStatus;
};

UIBUSINESS_EXPORT QVariant modStatus_GetValue(int id);
UIBUSINESS_EXPORT int modStatus_GetInt(int id);
UIBUSINESS_EXPORT QString modStatus_GetString(int id);
UIBUSINESS_EXPORT bool modStatus_GetBool(int id);
UIBUSINESS_EXPORT void modStatus_SetValue(int id, const QVariant& value);
UIBUSINESS_EXPORT void modStatus_SetInt(int id, int value);
UIBUSINESS_EXPORT void modStatus_SetString(int id, const QString& value);
UIBUSINESS_EXPORT void modStatus_SetBool(int id, bool value);
