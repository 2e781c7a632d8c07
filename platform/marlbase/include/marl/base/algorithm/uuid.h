#pragma once

#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// A new random (version 4, RFC 4122 variant) UUID in its 36-character lower-case
// form, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". The bits come from the kernel's
// random source (getrandom); throws MarlException (900599) only if that source
// fails. Thread-safe.
MARLBASE_EXPORT std::string CreateUuid();
// The same into `out`, whose room is reused.
MARLBASE_EXPORT void CreateUuid(std::string& out);

}  // namespace marl::base::algorithm
