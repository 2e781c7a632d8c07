/*
 * Keeps two registries keyed by name: regions with their ordered actions, and actions with their
 * data and the helper that carries them out. A region refers to its actions by name, and the data
 * is looked up when the region is read, so a later registration shows without touching the region.
 * Helpers enter the registry when constructed and leave it when destroyed. A trigger finds the
 * helper by action name, hands it the source, runs it and clears the source if the helper asks for
 * that. The free functions at the end forward to the two singletons.
 */
#include "marlui/region_config.h"

#include <exception>

#include "marlui/log.h"
#include "marlui/zx_event_bus.h"

namespace {
// Runs during static initialisation, so Qt knows the type by this name before it is needed in a
// queued signal.
[[maybe_unused]] const int kCustomDataType = qRegisterMetaType<REGION_ACTION_CUSTOM_DATA>("REGION_ACTION_CUSTOM_DATA");
}

CRegionConfigMgr* CRegionConfigMgr::getInstance() {
  static CRegionConfigMgr* instance = new CRegionConfigMgr;
  return instance;
}

// Creates and names the region on first use, so the setters that go through here accept a name not
// seen before. The const readers look the region up themselves and create nothing.
REGION_ACTION_REGION_DATA& CRegionConfigMgr::Region(const QString& region) {
  auto it = m_regions.find(region);
  if (it == m_regions.end()) {
    it = m_regions.insert(region, REGION_ACTION_REGION_DATA{});
    it->regionName = region;
  }
  return *it;
}

void CRegionConfigMgr::ClearActionForRegion(const QString& region) { Region(region).actions.clear(); }

void CRegionConfigMgr::AddActionForRegion(const QString& region, const QString& action) {
  Region(region).actions.push_back(REGION_ACTION_REGISTER_DATA(action));
}

void CRegionConfigMgr::AddActionForRegion(const QString& region, const REGION_ACTION_REGISTER_DATA& record) {
  Region(region).actions.push_back(record);
}

void CRegionConfigMgr::SetExtraDataForRegion(const QString& region, const QVariant& value) {
  Region(region).extraData = value;
}

QVariant CRegionConfigMgr::GetExtraDataForRegion(const QString& region) const {
  // An unknown region reads as a default-constructed entry, without being added to the map.
  return m_regions.value(region).extraData;
}

// Returns false and leaves the output list as it was when the region is unknown. A known region
// without actions gives true and an empty list.
bool CRegionConfigMgr::GetRegionByName(const QString& region, QVector<REGION_ACTION_SINGLE_DATA>& actions) const {
  auto it = m_regions.constFind(region);
  if (it == m_regions.constEnd()) return false;
  actions.clear();
  for (const REGION_ACTION_REGISTER_DATA& entry : it->actions) {
    REGION_ACTION_SINGLE_DATA data;
    // An action that is not registered still takes its place in the list, carrying just its name,
    // so the order and length match the region's own list.
    if (!CRegionConfigActionMgr::getInstance()->GetAction(entry.actionName, data)) data.actionName = entry.actionName;
    actions.push_back(data);
  }
  return true;
}

CRegionConfigActionMgr* CRegionConfigActionMgr::getInstance() {
  // Allocated once and not deleted, so a helper destroyed late, even during static destruction,
  // can still call HelperGone on it.
  static CRegionConfigActionMgr* instance = new CRegionConfigActionMgr;
  return instance;
}

// The change signal goes out when existing data is replaced by different data. A first
// registration and a repeat with equal data are both silent.
void CRegionConfigActionMgr::RegisterAction(const REGION_ACTION_SINGLE_DATA& data) {
  auto it = m_actions.find(data.actionName);
  if (it == m_actions.end()) {
    m_actions.insert(data.actionName, data);
    return;
  }
  if (*it == data) return;
  *it = data;
  emit SignalOnActionDataChange(data.actionName);
}

void CRegionConfigActionMgr::UnRegisterAction(const QString& action) {
  // An unknown action ends here: no source is cleared and no signal is sent.
  if (!m_actions.remove(action)) return;
  CRegionConfigActionHelper* helper = GetHelper(action);
  // The source is cleared before the signal, so directly connected listeners run after the helper
  // has let go of it. The helper itself stays registered.
  if (helper && helper->getClearSourceTime() == REGION_ACTION_CLEAR_SOURCE_WHEN_UNREGISTER) helper->ClearSource();
  emit SignalOnActionDataChange(action);
}

bool CRegionConfigActionMgr::GetAction(const QString& action, REGION_ACTION_SINGLE_DATA& data) const {
  auto it = m_actions.constFind(action);
  if (it == m_actions.constEnd()) return false;
  data = *it;
  return true;
}

void CRegionConfigActionMgr::RegisterHelper(CRegionConfigActionHelper* helper) {
  // A second helper for the same action takes over the entry from the first.
  if (helper) m_helpers.insert(helper->getActionName(), helper);
}

void CRegionConfigActionMgr::UnRegisterHelper(const QString& action) { m_helpers.remove(action); }

CRegionConfigActionHelper* CRegionConfigActionMgr::GetHelper(const QString& action) const {
  // Null both for an action without a helper and for a helper already destroyed, since the map
  // holds QPointers.
  return m_helpers.value(action).data();
}

// Called from the helper's destructor. If helper B has replaced helper A under one name,
// destroying A finds B in the entry and leaves it in place.
void CRegionConfigActionMgr::HelperGone(CRegionConfigActionHelper* helper) {
  auto it = m_helpers.find(helper->getActionName());
  // A QPointer is already null while the QObject destructor runs: compare
  // against the raw value as well.
  if (it != m_helpers.end() && (it->isNull() || it->data() == helper)) m_helpers.erase(it);
}

void CRegionConfigActionMgr::RegisterActionToGroup(const QString& action, const QString& group) {
  // The index operator creates the group on first use; the check below keeps an action from
  // appearing twice.
  QStringList& list = m_groups[group];
  if (!list.contains(action)) list << action;
}

CRegionConfigActionHelper::CRegionConfigActionHelper(const QString& action, REGION_ACTION_CLEAR_SOURCE_TIME clearTime,
                                                     QObject* parent)
    : QObject(parent), m_actionName(action), m_clearTime(clearTime) {
  CRegionConfigActionMgr::getInstance()->RegisterHelper(this);
}

CRegionConfigActionHelper::~CRegionConfigActionHelper() { CRegionConfigActionMgr::getInstance()->HelperGone(this); }

NotifierCustomActionHelper::NotifierCustomActionHelper(const QString& action, REGION_ACTION_CLEAR_SOURCE_TIME clearTime,
                                                       QObject* parent)
    : CRegionConfigCustomActionBase(action, clearTime, parent) {}

void NotifierCustomActionHelper::DoJudgerAction() {
  ZXEventBus::Event event(QStringLiteral("CUSTOM_ACTION_TRIGGER_MSG"));
  // The event carries the action name alone, so listeners tell custom actions apart by it.
  event.setParameter(getActionName());
  event.dispatch();
}

void modRegionConfigReg_RegisterRegionAction(REGION_ACTION_SINGLE_DATA data) {
  CRegionConfigActionMgr::getInstance()->RegisterAction(data);
}

void modRegionConfigReg_UnRegisterRegionAction(const QString& action) {
  CRegionConfigActionMgr::getInstance()->UnRegisterAction(action);
}

void modRegionConfigReg_UnRegisterRegionHelper(const QString& action) {
  CRegionConfigActionMgr::getInstance()->UnRegisterHelper(action);
}

bool modRegionConfig_IsActionExist(const QString& action) {
  return CRegionConfigActionMgr::getInstance()->IsActionExist(action);
}

bool modRegionConfig_IsHelperExist(const QString& action) {
  return CRegionConfigActionMgr::getInstance()->IsHelperExist(action);
}

void modRegionConfig_RegisterActionToGroup(const QString& action, const QString& group) {
  CRegionConfigActionMgr::getInstance()->RegisterActionToGroup(action, group);
}

void modRegionConfig_SetExtraDataForRegion(const QString& region, const QVariant& value) {
  CRegionConfigMgr::getInstance()->SetExtraDataForRegion(region, value);
}

bool modRegionConfig_GetRegionByName(const QString& region, QVector<REGION_ACTION_SINGLE_DATA>& actions) {
  return CRegionConfigMgr::getInstance()->GetRegionByName(region, actions);
}

// The result tells whether a helper was found, not whether the action succeeded: an action that
// throws is logged and still gives true.
bool modRegionConfig_TriggerAction(const QString& action, const QVariant& source) {
  // Held as a QPointer because the action may delete its own helper; the check after the call then
  // skips the clean-up.
  QPointer<CRegionConfigActionHelper> helper = CRegionConfigActionMgr::getInstance()->GetHelper(action);
  if (!helper) {
    MARLUI_LOG_WARN("CRegionConfigMgr", "trigger of {}: no helper", action);
    return false;
  }
  // The source must be in place before the action runs, as DoJudgerAction takes no arguments.
  helper->setSource(source);
  try {
    helper->DoJudgerAction();
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("CRegionConfigMgr", "action {} threw: {}", action, e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("CRegionConfigMgr", "action {} threw", action);
  }
  if (helper && helper->getClearSourceTime() == REGION_ACTION_CLEAR_SOURCE_AFTER_ACTION) helper->ClearSource();
  return true;
}
