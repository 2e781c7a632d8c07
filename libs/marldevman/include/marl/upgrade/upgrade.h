#pragma once

// The upgrade module's interface as its neighbours reach it: the module base
// (0-5), then GetSignals (6).

#include "marl/base/module/module.h"
#include "marl/upgrade/upgrade_signals.h"

namespace marl::upgrade {

class __attribute__((visibility("default"))) Upgrade : public marl::base::module::Module {
 public:
  virtual UpgradeSignals& GetSignals() = 0;
};

}  // namespace marl::upgrade
