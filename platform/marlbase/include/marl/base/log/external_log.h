#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace marl::base::log {

// A line an outside library hands to its log callback, written to the logger
// of `tag`. The libraries number their levels 1 debug, 2 info, 3 warning,
// 4 error; any other number is written as info. A null text is ignored.
MARLBASE_EXPORT void WriteExternalLine(const std::string& tag, int32_t level, const char* text,
                                       int32_t length) noexcept;

}  // namespace marl::base::log
