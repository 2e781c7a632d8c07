#pragma once

#include <string_view>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// True when both texts have the same length and equal bytes after folding ASCII
// letters to one case; other bytes (UTF-8 included) must match exactly.
MARLBASE_EXPORT bool EqualIgnoreCase(std::string_view a, std::string_view b) noexcept;

}  // namespace marl::base::algorithm
