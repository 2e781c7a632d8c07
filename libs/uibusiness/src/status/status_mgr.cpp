#include "uibusiness/status/status_mgr.h"

StatusMgr* StatusMgr::GetInstance() {
  static StatusMgr instance;
  return &instance;
}

QVariant StatusMgr::GetValue(int id) { return m_mapStatus[id]; }

int StatusMgr::GetInt(int id) {
  const QVariant value = GetValue(id);
  return value.canConvert<int>() ? value.toInt() : -1;
}

QString StatusMgr::GetString(int id) {
  const QVariant value = GetValue(id);
  return value.canConvert<QString>() ? value.toString() : QString();
}

bool StatusMgr::GetBool(int id) {
  const QVariant value = GetValue(id);
  return value.canConvert<bool>() ? value.toBool() : false;
}

void StatusMgr::SetValue(int id, const QVariant& value) {
  const auto it = m_mapStatus.constFind(id);
  if (it != m_mapStatus.constEnd() && *it == value) return;
  m_mapStatus.insert(id, value);
  emit SignalStatusChange(id, value);
}

QVariant modStatus_GetValue(int id) { return StatusMgr::GetInstance()->GetValue(id); }
int modStatus_GetInt(int id) { return StatusMgr::GetInstance()->GetInt(id); }
QString modStatus_GetString(int id) { return StatusMgr::GetInstance()->GetString(id); }
bool modStatus_GetBool(int id) { return StatusMgr::GetInstance()->GetBool(id); }
void modStatus_SetValue(int id, const QVariant& value) { StatusMgr::GetInstance()->SetValue(id, value); }
void modStatus_SetInt(int id, int value) { StatusMgr::GetInstance()->SetInt(id, value); }
void modStatus_SetString(int id, const QString& value) { StatusMgr::GetInstance()->SetString(id, value); }
void modStatus_SetBool(int id, bool value) { StatusMgr::GetInstance()->SetBool(id, value); }
