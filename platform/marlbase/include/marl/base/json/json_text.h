#pragma once
// Compact JSON text appended straight to a string, byte for byte what
// nlohmann's dump() (no indentation, UTF-8 kept, strict UTF-8) writes for the
// same value, without building the value first.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace marl::base::json::text {

// An integer in decimal; a bool as true or false.
template <typename T>
void AppendInteger(std::string& out, T value) {
  static_assert(std::is_integral_v<T>, "integers only");
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
}

namespace detail {
// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
inline std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto at = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto tail = [&](std::size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  const unsigned char lead = at(i);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (i + 1 >= s.size()) return 0;
    const unsigned char second = at(i + 1);
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && tail(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (i + 1 >= s.size()) return 0;
    const unsigned char second = at(i + 1);
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

// True for the bytes a string cannot take as they stand: '"', '\\', control
// characters and the bytes of non-ASCII characters.
inline bool NeedsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Length of the leading bytes of `s` that need no care.
inline std::size_t PlainPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !NeedsCare(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
}  // namespace detail

// True when `s` stands in a string's text as it is: nothing to escape, all ASCII.
inline bool IsPlain(std::string_view s) { return detail::PlainPrefix(s) == s.size(); }

// A string in quotes: '"', '\\' and the control characters escaped (\b \t \n
// \f \r, the others as \u00xx), everything else as it stands. Text that is not
// valid UTF-8 goes through nlohmann's own writer, which throws its
// type_error 316 for it; `out` keeps only what it held before.
inline void AppendString(std::string& out, std::string_view s) {
  const std::size_t plain = detail::PlainPrefix(s);
  const std::size_t start = out.size();
  if (plain == s.size()) {
    out.resize(start + s.size() + 2);
    char* p = out.data() + start;
    *p = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = plain; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t length = detail::Utf8Length(s, i);
      if (length == 0) {
        out.resize(start);
        out += nlohmann::json(std::string(s)).dump();
        return;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof(escape));
      }
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// An array of byte values as numbers: [0,255,...].
inline void AppendByteArray(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  struct Digits {
    char text[3];
    std::uint8_t length;
  };
  static constexpr auto kTable = [] {
    struct {
      Digits at[256];
    } table{};
    for (int v = 0; v < 256; ++v) {
      Digits& d = table.at[v];
      if (v >= 100) {
        d = {{static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)},
             3};
      } else if (v >= 10) {
        d = {{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0}, 2};
      } else {
        d = {{static_cast<char>('0' + v), 0, 0}, 1};
      }
    }
    return table;
  }();
  const std::size_t start = out.size();
  out.resize(start + 2 + 4 * count);  // at most three digits and a comma each
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) *p++ = ',';
    const Digits& d = kTable.at[bytes[i]];
    p[0] = d.text[0];
    p[1] = d.text[1];
    p[2] = d.text[2];
    p += d.length;
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace marl::base::json::text
