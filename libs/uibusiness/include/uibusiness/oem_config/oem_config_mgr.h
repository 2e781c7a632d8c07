#pragma once
// The process-wide owner of the OEM configuration: one manager and one
// helper per kind, the apply callbacks registered with the UI base library
// and the region registry, theme reloads on theme-mode changes, and the
// event-bus topic "CUSTOM_ACTION_TRIGGER_MSG" as a Qt signal. UI thread.
// Before InitMgr every forwarder answers 4 (false) and changes nothing.

#include <QObject>
#include <QString>

#include "marlui/region_config.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_theme_mgr.h"
#include "uibusiness/uibusiness_export.h"

class COemConfigTranslaterMgr;
class COemConfigThemeMgr;
class COemConfigRegionMgr;

class UIBUSINESS_EXPORT COemConfigMgr : public QObject {
  Q_OBJECT

 public:
  static COemConfigMgr* GetInstance();

  // Creates the managers and helpers, registers the apply callbacks, loads
  // every file, follows theme-mode changes and the custom-action topic. Once
  // (no guard against a second call).
  void InitMgr();
  void LoadAllCfg();
  // Clears the theme, translation and region apply callbacks; the data and
  // the forwarders stay.
  void UnInitMgr();

  void ApplyRegionCfgData();
  int SetCustomText(const QString& key, const QString& language, const QString& text);
  int SetCustomColor(const QString& key, const QString& value);
  int SetCustomImg(const QString& key, const QString& value);
  int SetCustomRegion(const QString& action, bool open);
  int SetCustomRegion(const QString& region, const QString& action, bool open);
  int GetIsActionCloseByCustom(const QString& action, bool& closed);
  int GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed);
  int InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data);
  int RemoveCustomRegionAction(const QString& region, const QString& action);
  int ClearCustomRegionAction();
  bool GetCustomValue(const QString& key, QString& value);

 signals:
  void SignalCustomActionTrigger(const QString& actionName);

 public slots:
  void SlotThemeModeChanged(THEME_MODE_TYPE mode);
  void SlotOnCustomActionTrigger(const ZXEventBus::Event& event);

 private:
  COemConfigMgr() = default;

  COemConfigTranslaterMgr* m_pTranslaterMgr = nullptr;
  COemConfigThemeMgr* m_pThemeMgr = nullptr;
  COemConfigRegionMgr* m_pRegionMgr = nullptr;
};

UIBUSINESS_EXPORT int modOemConfig_OemInit();
UIBUSINESS_EXPORT int modOemConfig_OemUnInit();
UIBUSINESS_EXPORT int modOemConfig_SetCustomText(const QString& key, const QString& language, const QString& text);
UIBUSINESS_EXPORT int modOemConfig_SetCustomColor(const QString& key, const QString& value);
UIBUSINESS_EXPORT int modOemConfig_SetCustomImg(const QString& key, const QString& value);
UIBUSINESS_EXPORT int modOemConfig_SetCustomRegion(const QString& action, bool open);
UIBUSINESS_EXPORT int modOemConfig_SetCustomRegion(const QString& region, const QString& action, bool open);
UIBUSINESS_EXPORT int modOemConfig_GetIsActionCloseByCustom(const QString& action, bool& closed);
UIBUSINESS_EXPORT int modOemConfig_GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed);
UIBUSINESS_EXPORT int modOemConfig_RemoveCustomRegionAction(const QString& region, const QString& action);
UIBUSINESS_EXPORT int modOemConfig_ClearCustomRegionAction();
UIBUSINESS_EXPORT int modOemConfig_InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data);
UIBUSINESS_EXPORT bool modOemConfig_GetCustomName(const QString& key, QString& value);
UIBUSINESS_EXPORT void modOemConfig_ApplyRegionCfgData();
