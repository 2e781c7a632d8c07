/*
 * Keeps the one hooks object that the auxiliary modules' client APIs share.
 */
#include "module_api_frame.h"

namespace marl::video::detail {

client_api::ApiHooks& ModuleApiHooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

}  // namespace marl::video::detail
