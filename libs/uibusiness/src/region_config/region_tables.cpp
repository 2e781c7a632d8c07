#include "region_config/region_tables.h"

#include <QVariant>

#include "marlui/region_config.h"
#include "marlui/zx_translate_mgr.h"
#include "region_config/region_tables_data.h"

namespace uibusiness::region {
namespace {

QString Text(const char* text) { return QString::fromUtf8(text); }

QString Translated(const char* keyOrEmpty) {
  if (*keyOrEmpty == '\0') return QString("");
  return zxTranslateMgr::GetInstance()->GetTranslateSource(Text(keyOrEmpty));
}

template <std::size_t N>
void RegisterRows(const RegionActionRow (&rows)[N]) {
  REGION_ACTION_SINGLE_DATA data;
  for (const RegionActionRow& row : rows) {
    data.reset();
    data.actionName = Text(row.actionName);
    if (row.widgetType) data.widgetType = Text(row.widgetType);
    if (row.buttonName) data.buttonName = Text(row.buttonName);
    if (row.settingActionName) data.settingActionName = Text(row.settingActionName);
    if (row.text) data.text = Translated(row.text);
    if (row.toolTip) data.toolTip = Translated(row.toolTip);
    if (row.extraString) data.extraData = QVariant(Text(row.extraString));
    if (row.extraBool >= 0) data.extraData = QVariant(row.extraBool == 1);
    if (row.flagA >= 0) data.flagA = row.flagA == 1;
    if (row.flagB >= 0) data.flagB = row.flagB == 1;
    if (row.flagC >= 0) data.flagC = row.flagC == 1;
    modRegionConfigReg_RegisterRegionAction(data);
  }
}

}  // namespace

void RegisterBuiltInTables() {
  RegisterRows(kRegionTable1);
  for (const RegionGroupRow& row : kRegionTable2) modRegionConfig_RegisterActionToGroup(Text(row.action), Text(row.group));
  RegisterRows(kRegionTable3);
  RegisterRows(kRegionTable4);
  RegisterRows(kRegionTable5);
  for (const RegionExtraRow& row : kRegionTable6) modRegionConfig_SetExtraDataForRegion(Text(row.region), QVariant(row.value));
  RegisterRows(kRegionTable7);
  RegisterRows(kRegionTable8);
}

}  // namespace uibusiness::region
