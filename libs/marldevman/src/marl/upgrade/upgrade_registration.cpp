// The upgrade module's registration with the library's modules.
#include "marl/base/module/component_module.h"
#include "upgrade_impl.h"
#include "upgrade_zmk_impl.h"

namespace marl::compact::upgrade {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::upgrade::Upgrade, UpgradeImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone",
                               "whiteBoard", "castScreen", "osd", "hardware", "assist", "");
MARL_REGISTER_COMPONENT_MODULE(marl::upgrade::Upgrade, UpgradeZmkImpl, "zmrSlave", "castScreenSlave", "zmk");
}  // namespace
}  // namespace marl::compact::upgrade
