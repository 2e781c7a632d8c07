#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <sys/utsname.h>

#include "marl/base/net/network_info.h"
#include "marl/base/platform/platform_system.h"

namespace net = marl::base::net;
namespace platform = marl::base::platform;

TEST(NetworkInfo, ListsLoopbackAndIsSortedByName) {
  const auto cards = net::GetLocalNetworkInfoList();
  ASSERT_FALSE(cards.empty());
  EXPECT_TRUE(std::is_sorted(cards.begin(), cards.end(),
                             [](const net::NetCardInfo& a, const net::NetCardInfo& b) { return a.name < b.name; }));
  for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_NE(cards[i - 1].name, cards[i].name);

  auto lo = std::find_if(cards.begin(), cards.end(), [](const net::NetCardInfo& c) { return c.name == "lo"; });
  ASSERT_NE(lo, cards.end());
  EXPECT_NE(std::find(lo->ipv4Addrs.begin(), lo->ipv4Addrs.end(), "127.0.0.1"), lo->ipv4Addrs.end());
  EXPECT_TRUE(lo->mac.empty());  // the all-zero loopback address is no MAC
  EXPECT_EQ(lo->nicType, net::kNicOther);
  for (const auto& card : cards) {
    for (const auto& ip : card.ipv4Addrs) EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
    for (const auto& ip : card.ipv6Addrs) EXPECT_NE(ip.find(':'), std::string::npos) << ip;
    EXPECT_TRUE(card.mac.empty() || card.mac.size() >= 6) << card.name;
  }
}

TEST(PlatformSystem, DefaultsFromTheSystemAndSetters) {
  auto* system = platform::PlatformSystem::GetInstance();
  ASSERT_EQ(system, platform::PlatformSystem::GetInstance());
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(system->GetDeviceName(), host);
  EXPECT_FALSE(system->GetDeviceOs().empty());
  EXPECT_FALSE(system->GetDeviceOsVersion().empty());

  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(platform::GetCpuArchitecture(), uts.machine);

  system->SetDeviceName("Meeting PC");
  system->SetDeviceOs("macOS");
  system->SetDeviceOsVersion("14.2");
  EXPECT_EQ(system->GetDeviceName(), "Meeting PC");
  EXPECT_EQ(system->GetDeviceOs(), "macOS");
  EXPECT_EQ(system->GetDeviceOsVersion(), "14.2");
}
