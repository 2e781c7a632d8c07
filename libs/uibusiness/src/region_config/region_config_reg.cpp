#include "uibusiness/region_config/region_config_reg.h"

#include <QList>

#include "marlui/log.h"
#include "marlui/region_config.h"
#include "region_config/region_tables.h"

namespace {

QList<std::function<void()>>& ApplyCallbacks() {
  static QList<std::function<void()>> callbacks;
  return callbacks;
}

}  // namespace

void modRegionConfigReg_InitMgr() {
  CRegionConfigMgr::getInstance();
  QList<std::function<void()>>& callbacks = ApplyCallbacks();
  for (int i = 0; i < callbacks.size(); ++i) {
    // A copy: a callback may append to the list while it runs.
    const std::function<void()> callback = callbacks.at(i);
    if (callback) callback();
  }
  uibusiness::region::RegisterBuiltInTables();
}

void modRegRegionApplyOemCallBack(std::function<void()> callback) { ApplyCallbacks().append(std::move(callback)); }

void modUnRegRegionApplyOemCallBack() { ApplyCallbacks() = {}; }

void modRegionConfig_ConnectActionMgrSignal(std::function<void(const QString&)> callback) {
  if (!callback) {
    MARLUI_LOG_INFO("RegionConfigReg", "ConnectActionMgrSignal: empty callback, nothing connected");
    return;
  }
  CRegionConfigActionMgr* mgr = CRegionConfigActionMgr::getInstance();
  QObject::connect(mgr, &CRegionConfigActionMgr::SignalOnActionDataChange, mgr,
                   [callback = std::move(callback)](const QString& action) { callback(action); },
                   Qt::DirectConnection);
}
