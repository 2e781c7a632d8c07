#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace marl::base::json {

// `body` for a log line: the values of "enc_key", "key", "token", "pincode",
// "sharekey", "password", "authValue" and of `extraKeys` (any letter case, at
// any depth of a JSON body, or as key=value / "key":"value" in other text)
// are removed; everything else keeps the text of `body` (key order, spacing).
// Thread-safe; never throws but std::bad_alloc.
MARLBASE_EXPORT std::string RedactSecrets(const std::string& body,
                                          std::initializer_list<std::string_view> extraKeys = {});

}  // namespace marl::base::json
