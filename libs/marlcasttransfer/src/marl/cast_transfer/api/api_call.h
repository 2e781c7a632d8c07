#pragma once

// What the cast-transfer client API gives the shared call frames: its tag,
// the method frame of a CastTransferApi method and the limit of the bounded
// synchronous functions.

#include <chrono>

#include "marl/client_api/client_api_call.h"

namespace marl::cast_transfer::detail {

inline constexpr char kApiTag[] = "marl.cast_transfer";

// `name` is "cast_transfer<Method>", `context` "CastTransferApi::<Method>".
// Answers on the logic executor; no fault hook.
constexpr client_api::MethodFrame Frame(const char* name, const char* context) noexcept {
  return {kApiTag, name, context, client_api::AnswerOn::kLogicExecutor, false};
}

// The bound of the limited functions (the test hook may shorten it).
std::chrono::nanoseconds SyncCallLimit() noexcept;

}  // namespace marl::cast_transfer::detail
