#include "api_frame.h"

namespace marl::cast::detail {

client_api::ApiHooks& Hooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { Hooks().SetSyncCallLimit(limit); }
void SetMethodFrameFault(bool enabled) noexcept { Hooks().SetMethodFrameFault(enabled); }

}  // namespace marl::cast::detail
