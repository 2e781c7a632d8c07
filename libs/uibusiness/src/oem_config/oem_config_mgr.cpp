#include "uibusiness/oem_config/oem_config_mgr.h"

#include "marlui/theme_helper.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/oem_config/oem_config_region.h"
#include "uibusiness/oem_config/oem_config_theme.h"
#include "uibusiness/oem_config/oem_config_translater.h"
#include "uibusiness/region_config/region_config_reg.h"

COemConfigMgr* COemConfigMgr::GetInstance() {
  static COemConfigMgr* instance = new COemConfigMgr;
  return instance;
}

void COemConfigMgr::InitMgr() {
  m_pTranslaterMgr = new COemConfigTranslaterMgr;
  m_pThemeMgr = new COemConfigThemeMgr;
  m_pRegionMgr = new COemConfigRegionMgr;
  m_pThemeMgr->RegisterGetImgCallBack();
  auto* translater = new COemConfigTranslaterHelper(OEM_CFG_TYPE_TRANSLATER);
  auto* theme = new COemConfigThemeHelper(OEM_CFG_TYPE_THEME);
  auto* region = new COemConfigRegionHelper(OEM_CFG_TYPE_REGION);
  m_pTranslaterMgr->SetHelper(translater);
  m_pThemeMgr->SetHelper(theme);
  m_pRegionMgr->AddHelper(region);
  ThemeHelper::RegThemeApplyOemCallBack([theme](QByteArray& sheet) { theme->ApplyThemeCfgData(sheet); });
  LangTranslater::RegTranslaterApplyOemCallBack(
      [translater](QMap<QString, QString>& map, const QString& language) {
        translater->ApplyTranslaterCfgData(map, language);
      });
  modRegRegionApplyOemCallBack([region] { region->ApplyRegionCfgData(); });
  LoadAllCfg();
  connect(zxThemeMgr::getInstance(), &zxThemeMgr::SignalThemeModeChanged, this, &COemConfigMgr::SlotThemeModeChanged);
  ZXEventBus::EventBus::getInstance()->subscribeEvt(
      QStringLiteral("CUSTOM_ACTION_TRIGGER_MSG"), this,
      [this](const ZXEventBus::Event& event) { SlotOnCustomActionTrigger(event); }, false);
}

void COemConfigMgr::LoadAllCfg() {
  if (m_pTranslaterMgr) m_pTranslaterMgr->LoadCfg();
  if (m_pThemeMgr) m_pThemeMgr->LoadCfg();
  if (m_pRegionMgr) m_pRegionMgr->LoadCfg();
}

void COemConfigMgr::UnInitMgr() {
  ThemeHelper::RegThemeApplyOemCallBack({});
  LangTranslater::RegTranslaterApplyOemCallBack({});
  modUnRegRegionApplyOemCallBack();
}

void COemConfigMgr::ApplyRegionCfgData() {
  if (m_pRegionMgr) m_pRegionMgr->ApplyRegionCfgData();
}

int COemConfigMgr::SetCustomText(const QString& key, const QString& language, const QString& text) {
  return m_pTranslaterMgr ? m_pTranslaterMgr->SetCustomText(key, language, text) : 4;
}

int COemConfigMgr::SetCustomColor(const QString& key, const QString& value) {
  return m_pThemeMgr ? m_pThemeMgr->SetCustomTheme(QStringLiteral("Theme_Cfg_Color"), key, value) : 4;
}

int COemConfigMgr::SetCustomImg(const QString& key, const QString& value) {
  return m_pThemeMgr ? m_pThemeMgr->SetCustomTheme(QStringLiteral("Theme_Cfg_Img"), key, value) : 4;
}

int COemConfigMgr::SetCustomRegion(const QString& action, bool open) {
  return m_pRegionMgr ? m_pRegionMgr->SetCustomRegion(action, open) : 4;
}

int COemConfigMgr::SetCustomRegion(const QString& region, const QString& action, bool open) {
  return m_pRegionMgr ? m_pRegionMgr->SetCustomRegion(region, action, open) : 4;
}

int COemConfigMgr::GetIsActionCloseByCustom(const QString& action, bool& closed) {
  return m_pRegionMgr ? m_pRegionMgr->GetIsActionCloseByCustom(action, closed) : 4;
}

int COemConfigMgr::GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed) {
  return m_pRegionMgr ? m_pRegionMgr->GetIsActionCloseByCustom(region, action, closed) : 4;
}

int COemConfigMgr::InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data) {
  return m_pRegionMgr ? m_pRegionMgr->InsertCustomRegionAction(data) : 4;
}

int COemConfigMgr::RemoveCustomRegionAction(const QString& region, const QString& action) {
  return m_pRegionMgr ? m_pRegionMgr->RemoveCustomRegionAction(region, action) : 4;
}

int COemConfigMgr::ClearCustomRegionAction() { return m_pRegionMgr ? m_pRegionMgr->ClearCustomRegionAction() : 4; }

bool COemConfigMgr::GetCustomValue(const QString& key, QString& value) {
  return m_pThemeMgr ? m_pThemeMgr->GetCfgCustomValue(key, value) : false;
}

void COemConfigMgr::SlotThemeModeChanged(THEME_MODE_TYPE) {
  if (m_pThemeMgr) m_pThemeMgr->ReloadCfg();
}

void COemConfigMgr::SlotOnCustomActionTrigger(const ZXEventBus::Event& event) {
  const QVariant& parameter = event.getParameter();
  if (parameter.isValid() && parameter.canConvert<QString>()) emit SignalCustomActionTrigger(parameter.toString());
}

int modOemConfig_OemInit() {
  COemConfigMgr::GetInstance()->InitMgr();
  return 0;
}

int modOemConfig_OemUnInit() {
  COemConfigMgr::GetInstance()->UnInitMgr();
  return 0;
}

int modOemConfig_SetCustomText(const QString& key, const QString& language, const QString& text) {
  return COemConfigMgr::GetInstance()->SetCustomText(key, language, text);
}

int modOemConfig_SetCustomColor(const QString& key, const QString& value) {
  return COemConfigMgr::GetInstance()->SetCustomColor(key, value);
}

int modOemConfig_SetCustomImg(const QString& key, const QString& value) {
  return COemConfigMgr::GetInstance()->SetCustomImg(key, value);
}

int modOemConfig_SetCustomRegion(const QString& action, bool open) {
  return COemConfigMgr::GetInstance()->SetCustomRegion(action, open);
}

int modOemConfig_SetCustomRegion(const QString& region, const QString& action, bool open) {
  return COemConfigMgr::GetInstance()->SetCustomRegion(region, action, open);
}

int modOemConfig_GetIsActionCloseByCustom(const QString& action, bool& closed) {
  return COemConfigMgr::GetInstance()->GetIsActionCloseByCustom(action, closed);
}

int modOemConfig_GetIsActionCloseByCustom(const QString& region, const QString& action, bool& closed) {
  return COemConfigMgr::GetInstance()->GetIsActionCloseByCustom(region, action, closed);
}

int modOemConfig_RemoveCustomRegionAction(const QString& region, const QString& action) {
  return COemConfigMgr::GetInstance()->RemoveCustomRegionAction(region, action);
}

int modOemConfig_ClearCustomRegionAction() { return COemConfigMgr::GetInstance()->ClearCustomRegionAction(); }

int modOemConfig_InsertCustomRegionAction(const REGION_ACTION_CUSTOM_DATA& data) {
  return COemConfigMgr::GetInstance()->InsertCustomRegionAction(data);
}

bool modOemConfig_GetCustomName(const QString& key, QString& value) {
  return COemConfigMgr::GetInstance()->GetCustomValue(key, value);
}

void modOemConfig_ApplyRegionCfgData() { COemConfigMgr::GetInstance()->ApplyRegionCfgData(); }
