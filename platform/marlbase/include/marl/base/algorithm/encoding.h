#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

// Byte-to-text encodings. Bytes travel in std::string; every function is
// thread-safe and never throws except std::bad_alloc.
namespace marl::base::algorithm {

// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /"), padded with '=', one
// line without breaks.
MARLBASE_EXPORT std::string Base64Encode(const unsigned char* data, std::size_t length);
MARLBASE_EXPORT std::string Base64Encode(std::string_view bytes);
inline std::string EncodeBase64(const unsigned char* data, std::size_t length) { return Base64Encode(data, length); }
inline std::string EncodeBase64(std::string_view bytes) { return Base64Encode(bytes); }

// Decodes padded standard Base64. Text whose length is not a multiple of 4, a
// character outside the alphabet (line breaks included) or misplaced padding
// make the text invalid: the bool form then answers false and
// leaves `bytes` unchanged; the other form answers an empty string.
MARLBASE_EXPORT bool Base64Decode(std::string_view text, std::string& bytes);
MARLBASE_EXPORT std::string Base64Decode(std::string_view text);

// Two hex digits per byte, no separators; lower case unless `upperCase`.
MARLBASE_EXPORT std::string HexEncode(const unsigned char* data, std::size_t length, bool upperCase = false);
MARLBASE_EXPORT std::string HexEncode(std::string_view bytes, bool upperCase = false);

// Decodes hex digits of either case. An odd length or any other character makes
// the text invalid: false with `bytes` unchanged, or an empty string.
MARLBASE_EXPORT bool HexDecode(std::string_view text, std::string& bytes);
MARLBASE_EXPORT std::string HexDecode(std::string_view text);

}  // namespace marl::base::algorithm
