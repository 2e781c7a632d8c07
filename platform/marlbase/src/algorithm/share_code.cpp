#include "marl/base/algorithm/share_code.h"

#include <cstdint>
#include <optional>

#include "marl/base/net/ipv4.h"

namespace marl::base::algorithm {

namespace {

constexpr char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr int kBase = 32;
constexpr std::size_t kShortData = 5;
constexpr std::size_t kLongData = 7;

constexpr std::uint32_t kTenBase = 0x0A000000u;        // 10.0.0.0/8
constexpr std::uint32_t kOneSevenTwoBase = 0xAC100000u;  // 172.16.0.0/12
constexpr std::uint32_t kOneNineTwoBase = 0xC0A80000u;   // 192.168.0.0/16
constexpr std::uint32_t kTenCount = 1u << 24;
constexpr std::uint32_t kOneSevenTwoCount = 1u << 20;
constexpr std::uint32_t kOneNineTwoCount = 1u << 16;
constexpr std::uint32_t kShortCount = kTenCount + kOneSevenTwoCount + kOneNineTwoCount;

int SymbolValue(char c) {
  for (int i = 0; i < kBase; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  return -1;
}

// Luhn mod N sum; `doubleFirst` starts the doubling on the rightmost symbol (as
// when the check symbol is still missing).
int LuhnSum(const std::string& values, bool doubleFirst) {
  int sum = 0;
  bool twice = doubleFirst;
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    int addend = (twice ? 2 : 1) * static_cast<unsigned char>(*it);
    addend = addend / kBase + addend % kBase;
    sum += addend;
    twice = !twice;
  }
  return sum % kBase;
}

std::string Encode(std::uint64_t number, std::size_t dataSymbols) {
  std::string values(dataSymbols, '\0');
  for (std::size_t i = dataSymbols; i-- > 0;) {
    values[i] = static_cast<char>(number % kBase);
    number /= kBase;
  }
  values += static_cast<char>((kBase - LuhnSum(values, true)) % kBase);
  std::string code;
  for (char v : values) code += kAlphabet[static_cast<unsigned char>(v)];
  return code;
}

std::optional<std::uint32_t> ShortIndex(std::uint32_t address) {
  if ((address & 0xFF000000u) == kTenBase) return address - kTenBase;
  if ((address & 0xFFF00000u) == kOneSevenTwoBase) return kTenCount + (address - kOneSevenTwoBase);
  if ((address & 0xFFFF0000u) == kOneNineTwoBase) return kTenCount + kOneSevenTwoCount + (address - kOneNineTwoBase);
  return std::nullopt;
}

std::uint32_t AddressOfShortIndex(std::uint32_t index) {
  if (index < kTenCount) return kTenBase + index;
  index -= kTenCount;
  if (index < kOneSevenTwoCount) return kOneSevenTwoBase + index;
  return kOneNineTwoBase + (index - kOneSevenTwoCount);
}

}  // namespace

std::string EncodeShareCode(std::string_view ipv4, bool longForm) {
  const auto parsed = net::ParseIpv4(ipv4);
  if (!parsed) return {};
  const std::uint32_t address = *parsed;
  if (!longForm) {
    if (auto index = ShortIndex(address)) return Encode(*index, kShortData);
  }
  return Encode(address, kLongData);
}

std::string DecodeShareCode(std::string_view code) {
  std::string values;
  for (char c : code) {
    if (c == ' ' || c == '\t') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int v = SymbolValue(c);
    if (v < 0) return {};
    values += static_cast<char>(v);
    if (values.size() > kLongData + 1) return {};
  }
  if (values.size() != kShortData + 1 && values.size() != kLongData + 1) return {};
  if (LuhnSum(values, false) != 0) return {};

  std::uint64_t number = 0;
  for (std::size_t i = 0; i + 1 < values.size(); ++i) number = number * kBase + static_cast<unsigned char>(values[i]);
  if (values.size() == kShortData + 1) {
    if (number >= kShortCount) return {};
    return net::Ipv4Text(AddressOfShortIndex(static_cast<std::uint32_t>(number)));
  }
  if (number > 0xFFFFFFFFu) return {};
  return net::Ipv4Text(static_cast<std::uint32_t>(number));
}

}  // namespace marl::base::algorithm
