#pragma once

#include <string>
#include <utility>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::net {

// The addresses a client may send from: the first IPv4 and the first global
// IPv6 address of the first card (in the order of GetMacAddress) that has
// one; empty texts when there is none.
struct NetworkDeviceInfo {
  std::string ipv4;
  std::string ipv6;
};

class MARLBASE_EXPORT NetworkManager {
 public:
  static NetworkDeviceInfo GetNetworkDeviceInfo();
  // The hardware address of the first card that is up, is not loopback and
  // has a non-zero address, in the name order of GetLocalNetworkInfoList, as
  // "aa:bb:cc:dd:ee:ff" (lower case); empty when there is none. Thread-safe.
  static std::string GetMacAddress();
  // Every address of the cards that are up and are not loopback, in the name
  // order of GetLocalNetworkInfoList: the IPv4 texts first, then the IPv6
  // texts. Thread-safe.
  static std::pair<std::vector<std::string>, std::vector<std::string>> GetLocalIps();
};

}  // namespace marl::net
