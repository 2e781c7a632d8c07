#pragma once
// Which actions each region shows: profile lists, open/close switches and
// OEM custom actions, laid into the UI base library's region registry by
// ApplyRegionCfgData. Switches and custom actions are stored at once; the
// closed-state queries answer from the last apply.
//
// The apply, its steps and the queries take no lock: they run on the UI
// thread only, like the registry. The exported setters keep their mutexes.

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "marlui/region_config.h"
#include "uibusiness/oem_config/oem_config_helper.h"

class UIBUSINESS_EXPORT COemConfigRegionHelper : public QObject, public COemConfigHelper {
  Q_OBJECT

 public:
  explicit COemConfigRegionHelper(OEM_CFG_TYPE type);
  ~COemConfigRegionHelper() override;

  // The path is the OEM folder itself: no file of its own is read.
  void InitHelper() override;
  // "switch_close" / "switch_open" of `action` everywhere (empty region) or
  // in `region`; 6 for another key.
  int SetCustomData(const QString& region, const QString& action, const QString& key) override;
  // "op_insert_custom_region_action" (a REGION_ACTION_CUSTOM_DATA) and
  // "op_clear_custom_region_action"; 6 otherwise.
  int SetCustomData(const QString& key, const QVariant& value) override;
  // "op_remove_custom_region_action" (region, action); 6 otherwise.
  int SetCustomData(const QString& key, const QVariant& first, const QVariant& second) override;
  // "op_get_is_region_action_close": closed everywhere; any other key is a
  // region name: closed there or everywhere. `out` a bool; 6 when refused.
  int GetCustomData(const QString& key, const QVariant& in, QVariant& out) override;
  void ApplyRegionCfgData() override;
  // Rebuilds every registry region holding a closed action, or whose custom
  // actions changed since the last apply.
  virtual void RemoveExistRegionCfg(const QStringList& closedActions);

  bool IsActionClosedByCustom(const QString& action) const;
  bool IsActionClosedByCustom(const QString& region, const QString& action) const;
  // Fills each region from the profile, leaving out closed actions, with the
  // custom actions merged in.
  void RegisterRegionActions(const QStringList& regions, const QStringList& closedActions);
  // The profile list under `key` (["a", "b"] form; empty parts kept).
  void GetConfigList(const QString& key, QStringList& list);
  void UpdateDirtyRegionByChangeList(const QList<QString>& regions);

 private:
  using Positioned = QMap<QString, QMap<QString, REGION_ACTION_CUSTOM_DATA>>;
  using Appended = QMap<QString, QList<REGION_ACTION_CUSTOM_DATA>>;
  // Positioned records (region, then action order), then appended ones.
  static QList<REGION_ACTION_CUSTOM_DATA> Records(const Positioned& positioned, const Appended& appended);
  // Adds `builtIn` to the region with its custom actions merged in by position.
  void MergeIntoRegion(const QString& region, const QVector<REGION_ACTION_REGISTER_DATA>& builtIn);

  std::mutex m_switchMutex;
  std::mutex m_customMutex;
  QSet<QString> m_closedActions;
  // Actions closed per region, matched exactly (one set per region).
  QMap<QString, QSet<QString>> m_closedInRegion;
  QSet<QString> m_appliedClosedActions;
  QMap<QString, QSet<QString>> m_appliedClosedInRegion;
  Positioned m_appliedPositioned;
  Appended m_appliedAppended;
  Positioned m_positioned;
  Appended m_appended;
  QSet<QString> m_changedRegions;
  QMap<QString, NotifierCustomActionHelper*> m_customHelpers;
  // Actions this helper registered: only these are ever unregistered here.
  QSet<QString> m_registeredActions;
};

// Keeps (and owns) the region helpers and fans each operation out to them:
// 4 with none, else the last non-zero answer (0 when all answered 0).
class UIBUSINESS_EXPORT COemConfigRegionMgr {
 public:
  // Registers REGION_ACTION_CUSTOM_DATA as the meta-type of that name.
  COemConfigRegionMgr();
  virtual ~COemConfigRegionMgr();
  COemConfigRegionMgr(const COemConfigRegionMgr&) = delete;
  COemConfigRegionMgr& operator=(const COemConfigRegionMgr&) = delete;

  void AddHelper(COemConfigHelper* helper);
  void ReleaseHelper();
  int LoadCfg();
  void ApplyRegionCfgData();
  int SetCustomRegion(const QString& action, bool open);
  int SetCustomRegion(const QString& region, const QString& action, bool open);
  int GetIsActionCloseByCustom(const QString& action, bool& closed);
  int GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed);
  int InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data);
  int RemoveCustomRegionAction(const QString& region, const QString& action);
  int ClearCustomRegionAction();

 private:
  template <typename Call>
  int FanOut(Call call);

  QList<COemConfigHelper*> m_helpers;
};
