#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "marl/base/module/module_manager.h"

namespace marl::compact::upgrade {

// Whether the framework's app mode is one of the applications that serve the
// device-management modules to the others over IPC.
inline bool IsListedAppMode() {
  static const std::array<const char*, 10> kListed{"zmt",          "zmr",           "ovophone", "castScreen",
                                                   "fastTransfer", "fusionService", "hardware", "osd",
                                                   "whiteBoard",   ""};
  const std::string appMode = marl::base::module::ModuleManager::GetInstance()->GetAppMode();
  return std::any_of(kListed.begin(), kListed.end(), [&](const char* listed) { return appMode == listed; });
}

}  // namespace marl::compact::upgrade
