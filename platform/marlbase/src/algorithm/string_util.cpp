#include "marl/base/algorithm/string_util.h"

#include <cstdint>
#include <cstring>

namespace marl::base::algorithm {

namespace {
constexpr char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace marl::base::algorithm

namespace marl::base::algorithm {

std::string ConvertString(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wide : text) {
    auto c = static_cast<std::uint32_t>(wide);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace marl::base::algorithm

namespace marl::base::algorithm {

namespace {

// Where the first ill-formed sequence at or after `i` begins (text.size() if
// none); `bad` gets the bytes it spans (its well-formed start, at least 1).
std::size_t NextIllFormed(std::string_view text, std::size_t i, std::size_t& bad) {
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      // ASCII runs eight bytes at a time.
      std::uint64_t word;
      while (i + sizeof(word) <= text.size()) {
        std::memcpy(&word, text.data() + i, sizeof(word));
        if (word & 0x8080808080808080ULL) break;
        i += sizeof(word);
      }
      continue;
    }
    // Length and the range of the second byte (Unicode's table of well-formed sequences).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t good = length ? 1 : 0;
    while (good > 0 && good < length && i + good < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + good]);
      const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (length && good == length) {
      i += length;
      continue;
    }
    bad = good ? good : 1;
    return i;
  }
  bad = 0;
  return text.size();
}

}  // namespace

namespace {

// Whether any byte has its top bit set, without branching on the bytes.
bool AnyHighBit(const unsigned char* p, std::size_t size) noexcept {
  std::uint64_t seen = 0;
  std::uint64_t word;
  std::uint32_t half;
  std::size_t i = 0;
  for (; i + sizeof(word) <= size; i += sizeof(word)) {
    std::memcpy(&word, p + i, sizeof(word));
    seen |= word;
  }
  const std::size_t left = size - i;
  if (left >= sizeof(half)) {  // two overlapping halves cover the rest
    std::memcpy(&half, p + i, sizeof(half));
    seen |= half;
    std::memcpy(&half, p + size - sizeof(half), sizeof(half));
    seen |= half;
  } else if (left > 0) {
    seen |= p[i] | p[i + left / 2] | p[size - 1];
  }
  return (seen & 0x8080808080808080ULL) != 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (!AnyHighBit(p, size)) return true;
  std::size_t i = 0;
  while (i < size) {
    std::uint64_t word;
    if (i + sizeof(word) <= size) {
      std::memcpy(&word, p + i, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof(word);
        continue;
      }
    }
    const unsigned lead = p[i];
    const std::size_t left = size - i;
    if (lead < 0x80) {
      ++i;
    } else if (lead >= 0xE0 && lead <= 0xEF) {  // three bytes: most of the BMP beyond Latin
      if (left < 3 || (p[i + 2] & 0xC0) != 0x80) return false;
      const unsigned second = p[i + 1];
      if (second < (lead == 0xE0 ? 0xA0u : 0x80u) || second > (lead == 0xED ? 0x9Fu : 0xBFu)) return false;
      i += 3;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80) return false;
      const unsigned second = p[i + 1];
      if (second < (lead == 0xF0 ? 0x90u : 0x80u) || second > (lead == 0xF4 ? 0x8Fu : 0xBFu)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  std::size_t bad = 0;
  for (std::size_t i = NextIllFormed(text, 0, bad); i < text.size(); i = NextIllFormed(text, run, bad)) {
    out.append(text.substr(run, i - run));
    out.append(kReplacement, 3);
    run = i + bad;
  }
  out.append(text.substr(run));
  return out;
}

std::wstring ConvertWideString(std::string_view text) {
  const std::string valid = ToValidUtf8(text);
  std::wstring out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(static_cast<wchar_t>(c));
    i += n;
  }
  return out;
}

std::vector<std::string> StringSplit(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) return {std::string(text)};
  std::size_t from = 0;
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, from)) {
    pieces.emplace_back(text.substr(from, at - from));
    from = at + delimiter.size();
  }
  pieces.emplace_back(text.substr(from));
  return pieces;
}

}  // namespace marl::base::algorithm
