#include "marl/base/net/network_manager.h"

#include <algorithm>
#include <cstdio>

#include "marl/base/net/network_info.h"

namespace marl::net {

std::string NetworkManager::GetMacAddress() {
  for (const auto& card : base::net::GetLocalNetworkInfoList()) {
    if (card.name == "lo" || card.mac.size() != 6) continue;
    if (std::all_of(card.mac.begin(), card.mac.end(), [](std::uint8_t b) { return b == 0; })) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", card.mac[0], card.mac[1], card.mac[2],
                  card.mac[3], card.mac[4], card.mac[5]);
    return text;
  }
  return {};
}

std::pair<std::vector<std::string>, std::vector<std::string>> NetworkManager::GetLocalIps() {
  std::pair<std::vector<std::string>, std::vector<std::string>> ips;
  for (const auto& card : base::net::GetLocalNetworkInfoList()) {
    if (card.name == "lo") continue;
    ips.first.insert(ips.first.end(), card.ipv4Addrs.begin(), card.ipv4Addrs.end());
    ips.second.insert(ips.second.end(), card.ipv6Addrs.begin(), card.ipv6Addrs.end());
  }
  return ips;
}

NetworkDeviceInfo NetworkManager::GetNetworkDeviceInfo() {
  NetworkDeviceInfo info;
  for (const auto& card : base::net::GetLocalNetworkInfoList()) {
    if (card.name == "lo") continue;
    if (info.ipv4.empty() && !card.ipv4Addrs.empty()) info.ipv4 = card.ipv4Addrs.front();
    for (const auto& address : card.ipv6Addrs) {
      if (info.ipv6.empty() && !address.starts_with("fe80:")) info.ipv6 = address;
    }
  }
  return info;
}

}  // namespace marl::net
