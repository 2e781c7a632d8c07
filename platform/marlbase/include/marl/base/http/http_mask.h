#pragma once

#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace http {

// What every log line writes instead of a credential.
inline constexpr std::string_view kMaskedValue = "***";

// True for the headers whose values carry credentials ("Authorization",
// "Z-Authorization", "X-Z-Token", "x-zx-access-token", "Cookie",
// "Proxy-Authorization", "X-Upload-Token"; any ASCII case).
MARLBASE_EXPORT bool IsCredentialHeader(std::string_view name) noexcept;

// A block of header lines ("Name: value", CRLF or LF ends) with the values of
// credential headers replaced by the mask; other text is kept as it is.
MARLBASE_EXPORT std::string MaskHeaderLines(std::string_view block);

// A URL as log lines write it: scheme, host and path, a query or fragment as
// "?…" (signed addresses carry their secrets there), a user and password
// before the host as the mask ("https://***@host/…") in every form libcurl
// reads as one ("https:/u:p@host", "u:p@host" without a scheme).
MARLBASE_EXPORT std::string UrlForLog(std::string_view url);

}  // namespace http
