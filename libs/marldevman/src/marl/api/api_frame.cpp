#include "api_frame.h"

namespace marl::devman::detail {

client_api::ApiHooks& Hooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

}  // namespace marl::devman::detail
