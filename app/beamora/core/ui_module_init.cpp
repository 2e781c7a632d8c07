/*
 * Starts and stops three layers: the base library's services, the logic modules with the plug-in
 * manager, and the window layers. The base library has its settings answered through callbacks
 * that read PublicEnv, so the two helper functions only register and do no lookup themselves.
 * Within the logic stage the modules are registered, then initialised, and the plug-in manager
 * follows them; the stop runs the other way round. LoadUIPluginLibs is separate from these stages
 * and feeds the plug-in manager from a JSON list beside the program folder.
 */
#include "core/ui_module_init.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QVariant>

#include "marlui/app_start_helpers.h"
#include "marlui/ui_startup.h"
#include "marlui/func_helper.h"
#include "marlui/log.h"
#include "marlui/no_display_sleep.h"
#include "marlui/ui_module_center.h"
#include "marlui/ui_monitors.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_theme_mgr.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/info_collector/info_collector_controller.h"
#include "uibusiness/region_config/region_config_reg.h"
#include "uibusiness/screenshot/screenshot_data_model.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kBaseTag = "MARLUI_MODULE_INIT_HELPER";
constexpr const char* kLogicTag = "UILOGIC_MODULE_INIT_HELPER";
constexpr const char* kUiTag = "UI_MODULE_INIT_HELPER";

// The second argument is the answer when the profile lacks the key, so a switch read through here
// is off until it is set.
bool ProfileBool(const char* key) { return PublicEnv::Instance()->GetProfile(QString::fromLatin1(key), false); }

}  // namespace

void InitFeatureFuncHelper() {
  auto* helper = FuncHelper::getInstance();
  // The profile is read when the callback is called, not at registration, so a value changed in
  // between is seen.
  helper->registergetEnableSdkImbedProfile([] { return ProfileBool("general.enable_sdk_imbed"); });
  helper->registergetEnableSdkProfile([] { return ProfileBool("general.enable_sdk"); });
  helper->registergetEnableQssStyleSheetCacheProfile(
      [] { return ProfileBool("general.enable_qss_style_sheet_cache"); });
  helper->registergetEnableZmsVersionAppProfile([] { return ProfileBool("general.zms_version_app"); });
}

void InitFuncHelper() {
  auto* helper = FuncHelper::getInstance();
  helper->registergetEnvStrProfile(
      [](const QString& key, QString defaultValue) { return PublicEnv::Instance()->GetProfile(key, defaultValue); });
  helper->registersetEnvStrProfile(
      [](const QString& key, const QString& value) { PublicEnv::Instance()->SetProfile(key, value); });
  // Reading the language goes through mod_PublicEnvLanguage, while the write below puts the code
  // straight under its profile key.
  helper->registergetLanguageFromProfile([] { return mod_PublicEnvLanguage(); });
  helper->registersetLanguageToProfile(
      [](const QString& code) { PublicEnv::Instance()->SetProfile(QStringLiteral("setting.app_language"), code); });
  helper->registergetApplinkProfile(
      [] { return PublicEnv::Instance()->GetProfile(QStringLiteral("general.scheme_applink"), QString()); });
}

// `found` tells only whether the file opened. Broken JSON, or a root that is not an array, gives
// an empty list with `found` true, because the parsed variant then converts to an empty list. As
// an example, ["a", 5, null, {}] gives "a" and "5".
QStringList ReadModuleList(const QString& path, bool* found) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // The caller may pass null when it has no use for the answer, so both writes are guarded.
    if (found) *found = false;
    return {};
  }
  if (found) *found = true;
  const QByteArray bytes = file.readAll();
  file.close();
  QStringList names;
  for (const QVariant& element : QJsonDocument::fromJson(bytes).toVariant().toList()) {
    if (element.canConvert<QString>() && element.type() != QVariant::Map && element.isValid() &&
        !element.isNull()) {
      names.append(element.toString());
    }
  }
  return names;
}

void LoadUIPluginLibs(bool load) {
  if (!load) return;
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  // From a program folder /opt/x/bin this arrives at /opt/x/Resources/data. QDir::cd leaves the
  // folder unchanged when the target does not exist, and the list is then looked for in /opt/x
  // itself.
  dir.cd(QStringLiteral("Resources/data"));
  bool found = false;
  const QStringList names = ReadModuleList(dir.absoluteFilePath(QStringLiteral("module_list.json")), &found);
  if (!found) return;
  mod_PluginMgr_LoadLibs(names);
}

// Hands the centre the creating functions of the modules, so it has to run before
// mod_UILogic_ModuleCenter_InitModules.
void RegisterUILogicModules() {
  MARLUI_LOG_INFO(kLogicTag, "RegisterUILogicModules start");
  mod_UILogic_ModuleCenter_RegisterModule(&mod_ToolTipWrapperMgr_CreateInstanceFunc);
  mod_UILogic_ModuleCenter_RegisterModule(&mod_UILogicCommonlibMgr_CreateInstanceFunc);
  mod_UILogic_ModuleCenter_RegisterModule(&mod_SetNoDisplaySleepHelper_CreateInstanceFunc);
  mod_UILogic_ModuleCenter_RegisterModule(&mod_ScreenShotDataModel_CreateInstanceFunc);
  MARLUI_LOG_INFO(kLogicTag, "RegisterUILogicModules over");
}

void Init_Marlui_Modules() {
  // LogBegin and LogEnd frame the stage under one name; keep the two strings equal when renaming
  // it.
  SlowlyDetectLoginfo::getInstance()->LogBegin(QStringLiteral("Init_Marlui_Modules"));
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules start");
  MARLUI_LOG_INFO(kBaseTag, "Init cli end");
  UITaskAction_Common_Init();
  MARLUI_LOG_INFO(kBaseTag, "UITaskAction_Common_Init over");
  InitTextSizeCommon();
  InitTextParse();
  modTheme_InitThemeMgr(false);
  modMenuDefault_Init();
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules common over");
  modRegionConfigReg_InitMgr();
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules config reg over");
  modCustomBtn_Init();
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules custom btn over");
  CInfoCollectorController::getInstance()->init();
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules CInfoCollectorController init over");
  zxHighDpiManager::getInstance()->InitHighDpiManager();
  modToolTip_Init();
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules ToolTip_Init");
  MARLUI_LOG_INFO(kBaseTag, "Init_Marlui_Modules over");
  SlowlyDetectLoginfo::getInstance()->LogEnd(QStringLiteral("Init_Marlui_Modules"), QString());
}

void Init_UILogic_Modules() {
  SlowlyDetectLoginfo::getInstance()->LogBegin(QStringLiteral("Init_UILogic_Modules"));
  MARLUI_LOG_INFO(kLogicTag, "Init_UILogic_Modules start");
  modWerr_ModuleInit();
  RegisterUILogicModules();
  MARLUI_LOG_INFO(kLogicTag, "Init_UILogic_Modules register over");
  // Works on what RegisterUILogicModules has just registered; a module registered later would miss
  // this pass.
  mod_UILogic_ModuleCenter_InitModules();
  mod_PluginMgr_Init();
  MARLUI_LOG_INFO(kLogicTag, "App Init plugin manager over");
  MARLUI_LOG_INFO(kLogicTag, "Init_UILogic_Modules contact logic over");
  MARLUI_LOG_INFO(kLogicTag, "Init_UILogic_Modules notice over");
  TipsMgr::instance()->Init();
  // No work runs between these lines. They mark the log, and do not show that something of that
  // name was started.
  for (const char* line : {"Init_UILogic_Modules talk over", "Init_UILogic_Modules visit card over",
                           "Init_UILogic_Modules coop over", "Init_UILogic_Modules over", "App Migration Configure over"}) {
    // The text goes in as an argument, not as the format, so a brace in it could not be taken for
    // a placeholder.
    MARLUI_LOG_INFO(kLogicTag, "{}", line);
  }
  SlowlyDetectLoginfo::getInstance()->LogEnd(QStringLiteral("Init_UILogic_Modules"), QString());
}

void Init_UI_Modules() {
  MARLUI_LOG_INFO(kUiTag, "Init_UI_Modules start");
  WindowLayerMgr::Instance()->Init();
  MARLUI_LOG_INFO(kUiTag, "Init_UI_Modules wnd layer mgr over");
  MARLUI_LOG_INFO(kUiTag, "Init_UI_Modules all over");
}

void Uninit_UI_Modules() {
  MARLUI_LOG_INFO(kUiTag, "Uninit_UI_Modules start");
  WindowLayerMgr::Instance()->Uninit();
  MARLUI_LOG_INFO(kUiTag, "Uninit_UI_Modules wnd layer mgr over");
}

// The plug-in manager goes down before the modules, the reverse of Init_UILogic_Modules, so the
// modules are still up while it stops.
void Uninit_UILogic_Modules() {
  MARLUI_LOG_INFO(kLogicTag, "Uninit_UILogic_Modules start");
  mod_PluginMgr_Uninit();
  MARLUI_LOG_INFO(kLogicTag, "App Uninit plugin manager over");
  MARLUI_LOG_INFO(kLogicTag, "Uninit_UILogic_Modules talk uilogic over");
  MARLUI_LOG_INFO(kLogicTag, "modStopPresenceUILogic over");
  mod_UILogic_ModuleCenter_UninitModules();
  MARLUI_LOG_INFO(kLogicTag, "Uninit_UILogic_Modules module over");
  MARLUI_LOG_INFO(kLogicTag, "Uninit_UILogic_Modules over");
}

// Of the services started in Init_Marlui_Modules, the info collector is the one with a stop call
// in this stage.
void Uninit_Marlui_Modules() {
  MARLUI_LOG_INFO(kBaseTag, "Uninit_Marlui_Modules start");
  CInfoCollectorController::getInstance()->uninit();
  MARLUI_LOG_INFO(kBaseTag, "Uninit_Marlui_Modules collect over");
  MARLUI_LOG_INFO(kBaseTag, "Uninit cli over");
  MARLUI_LOG_INFO(kBaseTag, "Uninit_Marlui_Modules over");
}
