/*
 * Hands each caller the same hooks object, constant-initialised before any code runs.
 */
#include "api_frame.h"

namespace marl::audio::detail {

client_api::ApiHooks& Hooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

}  // namespace marl::audio::detail
