// The device-management module's registrations with the library's modules.
#include "devman_impl.h"
#include "devman_zmk_impl.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"

namespace marl::common::devman {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::devman::Devman, DevmanImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard",
                               "castScreen", "osd", "hardware", "assist", "");

// The forwarding variant behaves by the app type it was made for.
[[maybe_unused]] const bool zmkRegistered = base::module::RegisterComponentModule(
    std::type_index(typeid(marl::devman::Devman)),
    []() -> std::shared_ptr<base::module::Module> {
      return std::make_shared<DevmanZmkImpl>(base::module::ModuleManager::GetInstance()->GetAppMode());
    },
    {"zmk", "zmrSlave", "castScreenSlave"});
}  // namespace
}  // namespace marl::common::devman
