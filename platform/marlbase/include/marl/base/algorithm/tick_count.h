#pragma once

#include <cstdint>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// Milliseconds of the steady (monotonic) clock: never goes back, unaffected by
// changes of the wall clock; only differences between two readings mean anything.
MARLBASE_EXPORT std::uint64_t GetTickCount() noexcept;

}  // namespace marl::base::algorithm
