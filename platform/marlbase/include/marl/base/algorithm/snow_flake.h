#pragma once

#include <cstdint>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm::snow_flake {

// A positive id, unique and strictly increasing within the process: the
// milliseconds since the epoch in the high bits, a counter in the low 22.
// Thread-safe.
MARLBASE_EXPORT int64_t GenerateSeqId() noexcept;

}  // namespace marl::base::algorithm::snow_flake
