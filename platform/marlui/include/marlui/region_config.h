#pragma once
// The region registry: actions (named UI elements with their presentation
// data and an optional helper object that performs them) and regions (named
// UI areas listing action names in order). UI thread only.

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "marlui/marlui_export.h"

// When a helper drops the trigger data (its source) stored by the last trigger.
enum REGION_ACTION_CLEAR_SOURCE_TIME {
  // Kept until the next trigger replaces it.
  REGION_ACTION_CLEAR_SOURCE_NEVER = 0,
  // Dropped (ClearSource) when the helper's action is unregistered.
  REGION_ACTION_CLEAR_SOURCE_WHEN_UNREGISTER = 1,
  // Dropped right after DoJudgerAction returned.
  REGION_ACTION_CLEAR_SOURCE_AFTER_ACTION = 2,
};

// One action's presentation data, registered under actionName.
struct MARLUI_EXPORT REGION_ACTION_SINGLE_DATA {
  QString actionName;
  QString auxText;
  QString settingActionName;
  QString buttonName;
  QString widgetType;
  bool flagA = true;
  QVariant extraData;
  QString text;
  QString toolTip;
  bool flagB = false;
  bool flagC = false;

  void reset() { *this = REGION_ACTION_SINGLE_DATA{}; }
  bool operator==(const REGION_ACTION_SINGLE_DATA&) const = default;
};

// One entry of a region: the action's name and three optional values.
struct MARLUI_EXPORT REGION_ACTION_REGISTER_DATA {
  QString actionName;
  bool bHasValue1 = false;
  QString strValue1;
  bool bHasValue2 = false;
  QString strValue2;
  bool bHasValue3 = false;
  QString strValue3;

  REGION_ACTION_REGISTER_DATA() = default;
  explicit REGION_ACTION_REGISTER_DATA(QString name) : actionName(std::move(name)) {}
  bool operator==(const REGION_ACTION_REGISTER_DATA&) const = default;
};

// A region: its entries in the order added and its extra data.
struct MARLUI_EXPORT REGION_ACTION_REGION_DATA {
  QString regionName;
  QVector<REGION_ACTION_REGISTER_DATA> actions;
  QVariant extraData;

  const QVector<REGION_ACTION_REGISTER_DATA>& GetAction() const { return actions; }
};

// An OEM custom action: where it goes, its texts and nested records.
struct MARLUI_EXPORT REGION_ACTION_CUSTOM_DATA {
  QString regionName;
  QString actionName;
  QString text;
  QString auxText;
  bool appendToEnd = false;
  int position = 0;
  QVector<REGION_ACTION_CUSTOM_DATA> subActions;

  bool operator==(const REGION_ACTION_CUSTOM_DATA&) const = default;
};
Q_DECLARE_METATYPE(REGION_ACTION_CUSTOM_DATA)

// The regions. Entries keep the order they were added in; an entry may name
// an action that is not registered (a separator, a sub-region).
class MARLUI_EXPORT CRegionConfigMgr {
 public:
  static CRegionConfigMgr* getInstance();

  void ClearActionForRegion(const QString& region);
  void AddActionForRegion(const QString& region, const QString& action);
  void AddActionForRegion(const QString& region, const REGION_ACTION_REGISTER_DATA& record);
  // Every region, by name.
  QMap<QString, REGION_ACTION_REGION_DATA> GetAllActionInRegion() const { return m_regions; }
  bool HasRegion(const QString& region) const { return m_regions.contains(region); }
  void SetExtraDataForRegion(const QString& region, const QVariant& value);
  QVariant GetExtraDataForRegion(const QString& region) const;
  // The region's entries as action records, in order: the registered data,
  // or a record carrying only the name for an unregistered entry. False when
  // no region has that name.
  bool GetRegionByName(const QString& region, QVector<REGION_ACTION_SINGLE_DATA>& actions) const;

 private:
  CRegionConfigMgr() = default;
  REGION_ACTION_REGION_DATA& Region(const QString& region);

  QMap<QString, REGION_ACTION_REGION_DATA> m_regions;
};

class CRegionConfigActionHelper;

// The actions, their helpers and their groups.
class MARLUI_EXPORT CRegionConfigActionMgr : public QObject {
  Q_OBJECT

 public:
  static CRegionConfigActionMgr* getInstance();

  // Registers or replaces; a replacement with other data signals.
  void RegisterAction(const REGION_ACTION_SINGLE_DATA& data);
  // Forgets the action (signals when it was known); its helper, when its
  // clear-source time is 1, drops its source.
  void UnRegisterAction(const QString& action);
  bool IsActionExist(const QString& action) const { return m_actions.contains(action); }
  bool GetAction(const QString& action, REGION_ACTION_SINGLE_DATA& data) const;

  // Helpers register themselves on construction and leave on destruction.
  void RegisterHelper(CRegionConfigActionHelper* helper);
  void UnRegisterHelper(const QString& action);
  bool IsHelperExist(const QString& action) const { return GetHelper(action) != nullptr; }
  CRegionConfigActionHelper* GetHelper(const QString& action) const;

  void RegisterActionToGroup(const QString& action, const QString& group);
  QStringList GetGroupActions(const QString& group) const { return m_groups.value(group); }

 signals:
  void SignalOnActionDataChange(QString action);

 private:
  CRegionConfigActionMgr() = default;
  friend class CRegionConfigActionHelper;
  void HelperGone(CRegionConfigActionHelper* helper);

  QMap<QString, REGION_ACTION_SINGLE_DATA> m_actions;
  QMap<QString, QPointer<CRegionConfigActionHelper>> m_helpers;
  QMap<QString, QStringList> m_groups;
};

// Performs one action when it is triggered. Construction registers it as the
// helper of `action` (replacing an earlier one); destruction unregisters it.
class MARLUI_EXPORT CRegionConfigActionHelper : public QObject {
  Q_OBJECT

 public:
  CRegionConfigActionHelper(const QString& action, REGION_ACTION_CLEAR_SOURCE_TIME clearTime,
                            QObject* parent = nullptr);
  ~CRegionConfigActionHelper() override;

  QString getActionName() const { return m_actionName; }
  REGION_ACTION_CLEAR_SOURCE_TIME getClearSourceTime() const { return m_clearTime; }
  // The trigger data of the last trigger (invalid when none or dropped).
  QVariant getSource() const { return m_source; }
  void setSource(const QVariant& source) { m_source = source; }

 public slots:
  virtual void ClearSource() { m_source = QVariant(); }
  // Called by modRegionConfig_TriggerAction after it stored the source.
  virtual void DoJudgerAction() {}

 private:
  QString m_actionName;
  REGION_ACTION_CLEAR_SOURCE_TIME m_clearTime;
  QVariant m_source;
};

// A helper carrying an OEM custom action's record.
class MARLUI_EXPORT CRegionConfigCustomActionBase : public CRegionConfigActionHelper {
  Q_OBJECT

 public:
  using CRegionConfigActionHelper::CRegionConfigActionHelper;
  virtual void setCustomData(const REGION_ACTION_CUSTOM_DATA& data) { m_customData = data; }
  const REGION_ACTION_CUSTOM_DATA& getCustomData() const { return m_customData; }

 protected:
  REGION_ACTION_CUSTOM_DATA m_customData;
};

// A custom action's helper: a trigger dispatches the bus topic
// "CUSTOM_ACTION_TRIGGER_MSG" with the action's name as parameter.
class MARLUI_EXPORT NotifierCustomActionHelper : public CRegionConfigCustomActionBase {
  Q_OBJECT

 public:
  NotifierCustomActionHelper(const QString& action, REGION_ACTION_CLEAR_SOURCE_TIME clearTime,
                             QObject* parent = nullptr);
  void DoJudgerAction() override;
};

MARLUI_EXPORT void modRegionConfigReg_RegisterRegionAction(REGION_ACTION_SINGLE_DATA data);
MARLUI_EXPORT void modRegionConfigReg_UnRegisterRegionAction(const QString& action);
// Forgets the action's helper without deleting it.
MARLUI_EXPORT void modRegionConfigReg_UnRegisterRegionHelper(const QString& action);
MARLUI_EXPORT bool modRegionConfig_IsActionExist(const QString& action);
MARLUI_EXPORT bool modRegionConfig_IsHelperExist(const QString& action);
MARLUI_EXPORT void modRegionConfig_RegisterActionToGroup(const QString& action, const QString& group);
MARLUI_EXPORT void modRegionConfig_SetExtraDataForRegion(const QString& region, const QVariant& value);
MARLUI_EXPORT bool modRegionConfig_GetRegionByName(const QString& region, QVector<REGION_ACTION_SINGLE_DATA>& actions);
// Triggers the action: its helper stores `source`, runs DoJudgerAction (an
// exception is caught and logged) and, with clear-source time 2, drops the
// source again. False when the action has no helper.
MARLUI_EXPORT bool modRegionConfig_TriggerAction(const QString& action, const QVariant& source = {});
