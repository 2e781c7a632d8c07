#pragma once

// What the library's client APIs share: their tags and one set of test hooks
// (method frame fault, bound of the waiting functions: 5 s unless a test
// shortened it).

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/api_rows.h"

namespace marl::devman::detail {

inline constexpr char kDevmanTag[] = "marl.devman";
inline constexpr char kUpgradeTag[] = "marl.upgrade";
inline constexpr char kFeedbackTag[] = "marl.feedback";
inline constexpr char kLogExportTag[] = "marl.log_export";
inline constexpr char kEventTrackTag[] = "marl.event_track";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::devman::detail
