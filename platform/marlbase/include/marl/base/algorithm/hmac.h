#pragma once

#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// Standard Base64 of HMAC-SHA256(key, text): always 44 characters. Thread-safe;
// throws only std::bad_alloc.
MARLBASE_EXPORT std::string HmacSha256WithBase64(std::string_view key, std::string_view text);

}  // namespace marl::base::algorithm
