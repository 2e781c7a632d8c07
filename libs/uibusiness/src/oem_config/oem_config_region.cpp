#include "uibusiness/oem_config/oem_config_region.h"

#include <algorithm>

#include "marl/base/profile/profile_response.h"
#include "marlui/log.h"
#include "oem_config/oem_document.h"

namespace {

constexpr const char* kTag = "COemConfigRegionHelper";
const QString kSwitchClose = QStringLiteral("switch_close");
const QString kSwitchOpen = QStringLiteral("switch_open");
const QString kInsert = QStringLiteral("op_insert_custom_region_action");
const QString kClear = QStringLiteral("op_clear_custom_region_action");
const QString kRemove = QStringLiteral("op_remove_custom_region_action");
const QString kIsClosed = QStringLiteral("op_get_is_region_action_close");

// The profile text under `key`, and whether the store answered.
QString ProfileText(const QString& key, bool& ok) {
  const auto answer = marl::profile::GetStringProfile(key.toStdString());
  ok = answer.code == marl::base::result::kSuccess;
  return QString::fromStdString(answer.value);
}

void AddEntry(const QString& region, const REGION_ACTION_REGISTER_DATA& entry) {
  CRegionConfigMgr* mgr = CRegionConfigMgr::getInstance();
  if (entry.bHasValue1 || entry.bHasValue2 || entry.bHasValue3) {
    mgr->AddActionForRegion(region, entry);
  } else {
    mgr->AddActionForRegion(region, entry.actionName);
  }
}

}  // namespace

COemConfigRegionHelper::COemConfigRegionHelper(OEM_CFG_TYPE type) : COemConfigHelper(type) {}

COemConfigRegionHelper::~COemConfigRegionHelper() {
  for (NotifierCustomActionHelper* helper : std::as_const(m_customHelpers)) helper->deleteLater();
}

void COemConfigRegionHelper::InitHelper() { SetCfgFile(QString()); }

int COemConfigRegionHelper::SetCustomData(const QString& region, const QString& action, const QString& key) {
  std::lock_guard lock(m_switchMutex);
  if (key != kSwitchClose && key != kSwitchOpen) return 6;
  const bool close = key == kSwitchClose;
  if (region.isEmpty()) {
    if (close) {
      m_closedActions.insert(action);
    } else {
      m_closedActions.remove(action);
    }
  } else if (close) {
    // Exact names: one text per region forgot earlier closes and closed every action whose name holds this one.
    m_closedInRegion[region].insert(action);
  } else if (m_closedInRegion.contains(region)) {
    m_closedInRegion[region].remove(action);
  }
  return 0;
}

int COemConfigRegionHelper::SetCustomData(const QString& key, const QVariant& value) {
  std::lock_guard lock(m_customMutex);
  if (key == kInsert) {
    if (value.userType() != qMetaTypeId<REGION_ACTION_CUSTOM_DATA>()) return 6;
    const auto data = value.value<REGION_ACTION_CUSTOM_DATA>();
    m_changedRegions.insert(data.regionName);
    if (data.appendToEnd) {
      m_appended[data.regionName].append(data);
    } else {
      m_positioned[data.regionName].insert(data.actionName, data);
    }
    return 0;
  }
  if (key == kClear) {
    for (const QString& region : m_positioned.keys()) m_changedRegions.insert(region);
    for (const QString& region : m_appended.keys()) m_changedRegions.insert(region);
    m_positioned.clear();
    m_appended.clear();
    return 0;
  }
  return 6;
}

int COemConfigRegionHelper::SetCustomData(const QString& key, const QVariant& first, const QVariant& second) {
  std::lock_guard lock(m_customMutex);
  if (key != kRemove || !first.canConvert<QString>() || !second.canConvert<QString>()) return 6;
  const QString region = first.toString();
  const QString action = second.toString();
  m_changedRegions.insert(region);
  auto positioned = m_positioned.find(region);
  if (positioned != m_positioned.end()) {
    positioned->remove(action);
    if (positioned->isEmpty()) m_positioned.erase(positioned);
  }
  auto appended = m_appended.find(region);
  if (appended != m_appended.end()) {
    appended->erase(std::remove_if(appended->begin(), appended->end(),
                                   [&](const REGION_ACTION_CUSTOM_DATA& d) { return d.actionName == action; }),
                    appended->end());
    if (appended->isEmpty()) m_appended.erase(appended);
  }
  return 0;
}

int COemConfigRegionHelper::GetCustomData(const QString& key, const QVariant& in, QVariant& out) {
  std::lock_guard lock(m_customMutex);
  if (key == kIsClosed) {
    if (!in.canConvert<QString>()) return 6;
    out = QVariant(IsActionClosedByCustom(in.toString()));
    return 0;
  }
  if (key.isEmpty() || !in.canConvert<QString>()) return 6;
  out = QVariant(IsActionClosedByCustom(key, in.toString()));
  return 0;
}

bool COemConfigRegionHelper::IsActionClosedByCustom(const QString& action) const {
  return m_appliedClosedActions.contains(action);
}

bool COemConfigRegionHelper::IsActionClosedByCustom(const QString& region, const QString& action) const {
  return m_appliedClosedInRegion.value(region).contains(action) || m_appliedClosedActions.contains(action);
}

void COemConfigRegionHelper::GetConfigList(const QString& key, QStringList& list) {
  list.clear();
  bool ok = false;
  QString text = ProfileText(key, ok);
  if (!ok) MARLUI_LOG_INFO(kTag, "[{}] get config error, key: {}", "GetConfigList", key);
  text.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QLatin1Char(' ')).remove(QLatin1Char('"'));
  list = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

QList<REGION_ACTION_CUSTOM_DATA> COemConfigRegionHelper::Records(const Positioned& positioned,
                                                                const Appended& appended) {
  QList<REGION_ACTION_CUSTOM_DATA> records;
  for (const auto& actions : positioned) {
    for (const REGION_ACTION_CUSTOM_DATA& data : actions) records.append(data);
  }
  for (const auto& list : appended) records.append(list);
  return records;
}

void COemConfigRegionHelper::ApplyRegionCfgData() {
  MARLUI_LOG_INFO(kTag, "[{}] get Closed Action List and Region Name List start", "ApplyRegionCfgData");
  QStringList regions, closed;
  GetConfigList(QStringLiteral("general.region_name_list"), regions);
  GetConfigList(QStringLiteral("general.region_action_closed_list"), closed);
  MARLUI_LOG_INFO(kTag, "[{}] get Closed Action List and Region Name List end", "ApplyRegionCfgData");

  const QList<REGION_ACTION_CUSTOM_DATA> current = Records(m_positioned, m_appended);
  QSet<QString> currentNames;
  for (const REGION_ACTION_CUSTOM_DATA& data : current) {
    currentNames.insert(data.actionName);
    if (!modRegionConfig_IsActionExist(data.actionName)) {
      REGION_ACTION_SINGLE_DATA single;
      single.actionName = data.actionName;
      single.widgetType = QStringLiteral("zxQToolButton");
      single.buttonName = QStringLiteral("CustomAction");
      single.auxText = data.auxText;
      single.text = data.text;
      single.flagB = !data.appendToEnd;
      single.flagC = data.appendToEnd;
      modRegionConfigReg_RegisterRegionAction(single);
      // Remembered, so that a removal never unregisters an action another part registered.
      m_registeredActions.insert(data.actionName);
    }
    if (!modRegionConfig_IsHelperExist(data.actionName)) {
      auto* helper = new NotifierCustomActionHelper(data.actionName, REGION_ACTION_CLEAR_SOURCE_WHEN_UNREGISTER);
      helper->setCustomData(data);
      // The helper it replaces is released, not leaked.
      if (NotifierCustomActionHelper* old = m_customHelpers.value(data.actionName)) old->deleteLater();
      m_customHelpers.insert(data.actionName, helper);
    }
  }
  for (const REGION_ACTION_CUSTOM_DATA& data : Records(m_appliedPositioned, m_appliedAppended)) {
    const QString& name = data.actionName;
    if (currentNames.contains(name)) continue;
    if (m_registeredActions.remove(name)) modRegionConfigReg_UnRegisterRegionAction(name);
    if (NotifierCustomActionHelper* helper = m_customHelpers.take(name)) {
      modRegionConfigReg_UnRegisterRegionHelper(name);
      helper->deleteLater();
    }
  }
  RemoveExistRegionCfg(closed);
  RegisterRegionActions(regions, closed);
  m_changedRegions.clear();
  m_appliedClosedActions = m_closedActions;
  m_appliedClosedInRegion = m_closedInRegion;
  m_appliedPositioned = m_positioned;
  m_appliedAppended = m_appended;
}

void COemConfigRegionHelper::MergeIntoRegion(const QString& region,
                                             const QVector<REGION_ACTION_REGISTER_DATA>& builtIn) {
  QList<REGION_ACTION_CUSTOM_DATA> positioned = m_positioned.value(region).values();
  std::stable_sort(positioned.begin(), positioned.end(),
                   [](const REGION_ACTION_CUSTOM_DATA& a, const REGION_ACTION_CUSTOM_DATA& b) {
                     return a.position < b.position;
                   });
  CRegionConfigMgr* mgr = CRegionConfigMgr::getInstance();
  int next = 0;
  int counter = 0;
  for (const REGION_ACTION_CUSTOM_DATA& data : positioned) {
    while (next < builtIn.size() && counter < data.position - 1) {
      AddEntry(region, builtIn.at(next++));
      ++counter;
    }
    mgr->AddActionForRegion(region, data.actionName);
    ++counter;
  }
  while (next < builtIn.size()) AddEntry(region, builtIn.at(next++));
  for (const REGION_ACTION_CUSTOM_DATA& data : m_appended.value(region)) mgr->AddActionForRegion(region, data.actionName);
}

void COemConfigRegionHelper::RegisterRegionActions(const QStringList& regions, const QStringList& closedActions) {
  for (const QString& region : regions) {
    CRegionConfigMgr::getInstance()->ClearActionForRegion(region);
    QStringList actions;
    GetConfigList(region, actions);
    const QSet<QString> closedHere = m_closedInRegion.value(region);
    QVector<REGION_ACTION_REGISTER_DATA> builtIn;
    for (const QString& action : actions) {
      if (closedActions.contains(action) || m_closedActions.contains(action) || closedHere.contains(action)) continue;
      const QString key = region + QLatin1Char('.') + action;
      bool ok = false;
      QString value = ProfileText(key, ok);
      if (!ok) {
        MARLUI_LOG_INFO(kTag, "[{}] get config error, key: {}", "registerWithProfile", key);
        value.clear();
      }
      REGION_ACTION_REGISTER_DATA entry(action);
      if (!value.isEmpty()) {
        entry.bHasValue3 = true;
        entry.strValue3 = value;
      }
      builtIn.append(entry);
    }
    MergeIntoRegion(region, builtIn);
  }
}

void COemConfigRegionHelper::RemoveExistRegionCfg(const QStringList& closedActions) {
  const QMap<QString, REGION_ACTION_REGION_DATA> all = CRegionConfigMgr::getInstance()->GetAllActionInRegion();
  for (auto it = all.begin(); it != all.end(); ++it) {
    QVector<REGION_ACTION_REGISTER_DATA> records = it.value().GetAction();
    bool removed = false;
    for (int i = records.size() - 1; i >= 0; --i) {
      if (closedActions.contains(records.at(i).actionName)) {
        records.removeAt(i);
        removed = true;
      }
    }
    if (!removed && !m_changedRegions.contains(it.key())) continue;
    CRegionConfigMgr::getInstance()->ClearActionForRegion(it.key());
    MergeIntoRegion(it.key(), records);
  }
}

void COemConfigRegionHelper::UpdateDirtyRegionByChangeList(const QList<QString>& regions) {
  for (const QString& region : regions) m_changedRegions.insert(region);
}

COemConfigRegionMgr::COemConfigRegionMgr() {
  qRegisterMetaType<REGION_ACTION_CUSTOM_DATA>("REGION_ACTION_CUSTOM_DATA");
}

COemConfigRegionMgr::~COemConfigRegionMgr() { ReleaseHelper(); }

void COemConfigRegionMgr::AddHelper(COemConfigHelper* helper) {
  m_helpers.append(helper);
  if (helper) helper->InitHelper();
}

void COemConfigRegionMgr::ReleaseHelper() {
  for (COemConfigHelper* helper : std::as_const(m_helpers)) delete helper;
  m_helpers.clear();
}

template <typename Call>
int COemConfigRegionMgr::FanOut(Call call) {
  if (m_helpers.isEmpty()) return 4;
  int result = 0;
  for (COemConfigHelper* helper : std::as_const(m_helpers)) {
    if (!helper) continue;
    const int answer = call(*helper);
    if (answer != 0) result = answer;
  }
  return result;
}

int COemConfigRegionMgr::LoadCfg() {
  if (m_helpers.isEmpty()) return 4;
  for (COemConfigHelper* helper : std::as_const(m_helpers)) {
    if (helper) uibusiness::oem::LoadHelperFile(*helper);
  }
  return 0;
}

void COemConfigRegionMgr::ApplyRegionCfgData() {
  for (COemConfigHelper* helper : std::as_const(m_helpers)) {
    if (helper) helper->ApplyRegionCfgData();
  }
}

int COemConfigRegionMgr::SetCustomRegion(const QString& action, bool open) {
  return SetCustomRegion(QString(), action, open);
}

int COemConfigRegionMgr::SetCustomRegion(const QString& region, const QString& action, bool open) {
  const QString key = open ? kSwitchOpen : kSwitchClose;
  return FanOut([&](COemConfigHelper& h) { return h.SetCustomData(region, action, key); });
}

int COemConfigRegionMgr::GetIsActionCloseByCustom(const QString& action, bool& closed) {
  return GetIsActionCloseByCustom(kIsClosed, action, closed);
}

int COemConfigRegionMgr::GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed) {
  return FanOut([&](COemConfigHelper& h) {
    QVariant answer;
    const int result = h.GetCustomData(region, QVariant(action), answer);
    if (answer.canConvert<bool>()) closed = answer.toBool();
    return result;
  });
}

int COemConfigRegionMgr::InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data) {
  return FanOut([&](COemConfigHelper& h) { return h.SetCustomData(kInsert, QVariant::fromValue(data)); });
}

int COemConfigRegionMgr::RemoveCustomRegionAction(const QString& region, const QString& action) {
  return FanOut([&](COemConfigHelper& h) { return h.SetCustomData(kRemove, QVariant(region), QVariant(action)); });
}

int COemConfigRegionMgr::ClearCustomRegionAction() {
  return FanOut([&](COemConfigHelper& h) { return h.SetCustomData(kClear, QVariant()); });
}
