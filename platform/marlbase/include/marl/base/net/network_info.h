#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::base::net {

// Kinds of network card in `NetCardInfo::nicType`. Callers prefer lower non-zero
// values and put kNicOther (loopback, unknown) last.
enum NicType : int {
  kNicOther = 0,     // loopback or a kind not recognised
  kNicEthernet = 1,  // wired card of a physical device
  kNicWireless = 2,  // Wi-Fi card
  kNicVirtual = 3,   // bridges, tunnels, virtual Ethernet pairs and the like
};

// One network card that is up.
struct NetCardInfo {
  std::string name;                    // interface name ("eth0", "lo")
  std::vector<std::string> ipv4Addrs;  // dotted texts, in the order the kernel lists them
  std::vector<std::string> ipv6Addrs;  // RFC 5952 texts without zone ("fe80::1")
  std::vector<std::uint8_t> mac;       // hardware address; empty when the card has none (or all zero)
  int nicType = kNicOther;
};

// The cards that are up, sorted by name, with their addresses (getifaddrs).
// Empty when the list cannot be read. Thread-safe; does not throw except
// std::bad_alloc.
MARLBASE_EXPORT std::vector<NetCardInfo> GetLocalNetworkInfoList();

// The same cards without their kinds (`nicType` stays kNicOther): no reads of
// /sys, for callers that need only names and addresses.
MARLBASE_EXPORT std::vector<NetCardInfo> GetLocalNetworkAddressList();

}  // namespace marl::base::net
