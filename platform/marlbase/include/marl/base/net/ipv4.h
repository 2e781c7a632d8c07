#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 addresses as dotted-quad text. Header-only, so that layers below the
// framework (netlayer, the pod simulator) share it. Values are in host order
// (10.0.0.1 is 0x0A000001); callers filling a sockaddr convert with htonl.
namespace marl::base::net {

// The whole text must be four decimal parts of 0..255 joined by dots, each
// without leading zeros ("010.0.0.1" is refused, as inet_pton refuses it);
// anything before, inside or after (blanks, a NUL byte, a fifth part) is refused.
constexpr std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t first = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - first == 3) return std::nullopt;
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || number > 255 || (digits > 1 && text[first] == '0')) return std::nullopt;
    value = (value << 8) | number;
  }
  if (at != text.size()) return std::nullopt;
  return value;
}

inline bool IsIpv4Text(std::string_view text) { return ParseIpv4(text).has_value(); }

// Dotted-quad text of a host-order value.
inline std::string Ipv4Text(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// The same two in network order, as sockaddr_in's sin_addr.s_addr holds it.
inline std::optional<std::uint32_t> ParseIpv4NetworkOrder(std::string_view text) {
  const auto value = ParseIpv4(text);
  if (!value) return std::nullopt;
  return htonl(*value);
}

inline std::string Ipv4TextNetworkOrder(std::uint32_t address) { return Ipv4Text(ntohl(address)); }

}  // namespace marl::base::net
