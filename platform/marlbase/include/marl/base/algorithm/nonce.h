#pragma once

#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::util {

// 16 bytes of the kernel's random source as 32 lower-case hex characters.
// Thread-safe; throws MarlException 900599 when the source fails.
MARLBASE_EXPORT std::string GenerateNonce();

}  // namespace marl::util
