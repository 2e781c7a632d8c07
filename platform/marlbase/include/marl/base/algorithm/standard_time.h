#pragma once

#include <chrono>
#include <ctime>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// The local calendar time (the process's time zone, daylight saving included)
// of the whole second that holds `time`. Thread-safe; never throws.
MARLBASE_EXPORT std::tm GetStandardTime(std::chrono::system_clock::time_point time) noexcept;

}  // namespace marl::base::algorithm
