#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// True when both texts have the same length and equal bytes after folding ASCII
// letters to one case; other bytes (UTF-8 included) must match exactly.
MARLBASE_EXPORT bool EqualIgnoreCase(std::string_view a, std::string_view b) noexcept;

// UTF-32 text (Linux's wchar_t) as UTF-8. A value that is no Unicode scalar
// (a surrogate or above U+10FFFF) becomes U+FFFD.
MARLBASE_EXPORT std::string ConvertString(const std::wstring& text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal ill-formed subpart (a stray byte, a truncated or overlong sequence,
// a surrogate); well-formed text comes back unchanged.
MARLBASE_EXPORT std::string ToValidUtf8(std::string_view text);
// Whether `text` is well-formed UTF-8 (ToValidUtf8 would return it unchanged).
MARLBASE_EXPORT bool IsValidUtf8(std::string_view text) noexcept;

// UTF-8 text as UTF-32 (Linux's wchar_t); ill-formed sequences become U+FFFD
// as ToValidUtf8 replaces them. ConvertString undoes it.
MARLBASE_EXPORT std::wstring ConvertWideString(std::string_view text);

// The pieces of `text` between the occurrences of `delimiter` (not empty),
// empty pieces included: "a..b" at "." gives "a", "", "b". An empty text gives
// no pieces.
MARLBASE_EXPORT std::vector<std::string> StringSplit(std::string_view text, std::string_view delimiter);

}  // namespace marl::base::algorithm
