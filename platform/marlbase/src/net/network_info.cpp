/*
 * Lists the network interfaces that are up, with their addresses and, on request, their kind.
 * ReadCards merges the per-address entries of getifaddrs into one card per interface name, and
 * NicTypeOf then classifies a card from its sysfs folder. The two public functions differ only in
 * whether they pay for that classification.
 */
#include "marl/base/net/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace marl::base::net {

namespace {

int NicTypeOf(const std::string& name, unsigned int flags) {
  if ((flags & IFF_LOOPBACK) != 0) return kNicOther;
  namespace fs = std::filesystem;
  const fs::path sys = fs::path("/sys/class/net") / name;
  std::error_code ec;
  // Must come before the ARPHRD_ETHER test: Wi-Fi interfaces usually report that type as well and
  // would pass for wired ones.
  if (fs::exists(sys / "wireless", ec) || fs::exists(sys / "phy80211", ec)) return kNicWireless;
  // Stays -1 when the type file cannot be opened, which matches no case below and ends as
  // kNicOther.
  int arpType = -1;
  std::ifstream(sys / "type") >> arpType;
  // The device link exists only for an interface backed by a device; bridges and veth pairs are
  // Ethernet type without one.
  if (arpType == ARPHRD_ETHER) return fs::exists(sys / "device", ec) ? kNicEthernet : kNicVirtual;
  if (arpType == ARPHRD_NONE || arpType == ARPHRD_PPP || arpType == ARPHRD_TUNNEL || arpType == ARPHRD_TUNNEL6 ||
      arpType == ARPHRD_SIT || arpType == ARPHRD_IPGRE) {
    return kNicVirtual;
  }
  return kNicOther;
}

std::vector<NetCardInfo> ReadCards(bool classify) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};

  std::map<std::string, NetCardInfo> cards;  // ordered by name
  std::map<std::string, unsigned int> flagsOf;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const std::string name = entry->ifa_name;
    // getifaddrs gives one entry per address, so eth0 with a MAC, one IPv4 and two IPv6 addresses
    // arrives as four entries that all land in this card.
    NetCardInfo& card = cards[name];
    card.name = name;
    flagsOf[name] = entry->ifa_flags;
    // An interface can be listed without an address; its card is kept with the name alone.
    if (entry->ifa_addr == nullptr) continue;

    char text[INET6_ADDRSTRLEN] = {};
    switch (entry->ifa_addr->sa_family) {
      case AF_INET: {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) card.ipv4Addrs.emplace_back(text);
        break;
      }
      case AF_INET6: {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) != nullptr) card.ipv6Addrs.emplace_back(text);
        break;
      }
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // sll_addr has room for 8 bytes, while some link types report a longer hardware address,
        // so the length is capped.
        const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof(ll->sll_addr));
        // Also true for a length of 0, so a missing or all-zero address leaves mac empty.
        const bool allZero = std::all_of(ll->sll_addr, ll->sll_addr + length, [](unsigned char b) { return b == 0; });
        if (!allZero) card.mac.assign(ll->sll_addr, ll->sll_addr + length);
        break;
      }
      default:
        break;
    }
  }
  ::freeifaddrs(list);

  std::vector<NetCardInfo> result;
  result.reserve(cards.size());
  for (auto& [name, card] : cards) {
    // Done after the list is freed, once per card rather than once per address.
    if (classify) card.nicType = NicTypeOf(name, flagsOf[name]);
    result.push_back(std::move(card));
  }
  return result;
}

}  // namespace

std::vector<NetCardInfo> GetLocalNetworkInfoList() { return ReadCards(true); }

std::vector<NetCardInfo> GetLocalNetworkAddressList() { return ReadCards(false); }

}  // namespace marl::base::net
