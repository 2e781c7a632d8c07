#include "marl/base/algorithm/encoding.h"

#include <array>
#include <cstdint>
#include <utility>

namespace marl::base::algorithm {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> MakeBase64Table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64Table = MakeBase64Table();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64Encode(const unsigned char* data, std::size_t length) {
  std::string out;
  if (data == nullptr || length == 0) return out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Alphabet[(v >> 18) & 0x3f];
    out += kBase64Alphabet[(v >> 12) & 0x3f];
    out += kBase64Alphabet[(v >> 6) & 0x3f];
    out += kBase64Alphabet[v & 0x3f];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kBase64Alphabet[(v >> 18) & 0x3f];
    out += kBase64Alphabet[(v >> 12) & 0x3f];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3f] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::int8_t digit = kBase64Table[static_cast<unsigned char>(text[i + k])];
      if (digit == kInvalid) return false;
      v = (v << 6) | static_cast<std::uint32_t>(digit);
    }
    // Bits left over before the padding are ignored, as common decoders do.
    v <<= 6 * padding;
    out += static_cast<char>((v >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(v & 0xff);
  }
  bytes = std::move(out);
  return true;
}

std::string Base64Decode(std::string_view text) {
  std::string bytes;
  return Base64Decode(text, bytes) ? bytes : std::string();
}

std::string HexEncode(const unsigned char* data, std::size_t length, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (data == nullptr) return out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

std::string HexEncode(std::string_view bytes, bool upperCase) {
  return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), upperCase);
}

bool HexDecode(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>((high << 4) | low);
  }
  bytes = std::move(out);
  return true;
}

std::string HexDecode(std::string_view text) {
  std::string bytes;
  return HexDecode(text, bytes) ? bytes : std::string();
}

}  // namespace marl::base::algorithm
