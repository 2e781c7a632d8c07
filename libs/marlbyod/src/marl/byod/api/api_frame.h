#pragma once

// What the library's two client APIs (BYOD, BYOD proxy) share: their tags
// and their test hooks (method frame fault, bound of the waiting functions:
// 5 s unless a test shortened it).

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"

namespace marl::byod::detail {

inline constexpr char kByodTag[] = "marl.byod";
inline constexpr char kByodProxyTag[] = "marl.byod_proxy";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::byod::detail
