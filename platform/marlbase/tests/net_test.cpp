/*
 * Holds the network and platform helpers against independent sources: files under /sys,
 * gethostname, uname, inet_pton and inet_ntop. Address changes are tried in a thread that enters a
 * network namespace of its own, which leaves the machine's real links alone. Making a namespace or
 * a tun link needs rights the test may not have, so such a failure is passed out of the thread and
 * reported as an unavailable fixture.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <sys/utsname.h>

#include "marl/base/net/ipv4.h"
#include "marl/base/net/network_info.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/platform/platform_system.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"

namespace net = marl::base::net;
namespace platform = marl::base::platform;

TEST(NetworkInfo, ListsLoopbackAndIsSortedByName) {
  const auto cards = net::GetLocalNetworkInfoList();
  ASSERT_FALSE(cards.empty());
  EXPECT_TRUE(std::is_sorted(cards.begin(), cards.end(),
                             [](const net::NetCardInfo& a, const net::NetCardInfo& b) { return a.name < b.name; }));
  // The sort check above accepts equal neighbours. In a sorted list duplicates are adjacent, so
  // comparing neighbours is enough to rule them out.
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

TEST(NetworkInfo, AddressListHoldsTheSameCardsWithoutKinds) {
  const auto full = net::GetLocalNetworkInfoList();
  const auto bare = net::GetLocalNetworkAddressList();
  // Must stop the test on a mismatch, as the loop indexes both lists with one counter.
  ASSERT_EQ(bare.size(), full.size());
  for (std::size_t i = 0; i < bare.size(); ++i) {
    EXPECT_EQ(bare[i].name, full[i].name);
    EXPECT_EQ(bare[i].ipv4Addrs, full[i].ipv4Addrs) << bare[i].name;
    EXPECT_EQ(bare[i].mac, full[i].mac) << bare[i].name;
    // The short list leaves the kind at kNicOther even for cards whose kind the full list knows.
    EXPECT_EQ(bare[i].nicType, net::kNicOther) << bare[i].name;
  }
}

// The kernel's own text of each card's address is the judge.
TEST(NetworkManager, MacAddressIsTheFirstRealCardsAsTheKernelWritesIt) {
  // Stays empty when no card qualifies, and GetMacAddress must then return an empty string too.
  std::string expected;
  for (const auto& card : net::GetLocalNetworkInfoList()) {
    if (card.name == "lo" || card.mac.empty()) continue;
    std::ifstream in("/sys/class/net/" + card.name + "/address");
    std::string text;
    // A card whose file cannot be read or holds just zeros is passed over, and the search goes on
    // with the next name in order.
    if (in >> text && text != "00:00:00:00:00:00") {
      expected = text;
      break;
    }
  }
  const std::string mac = marl::net::NetworkManager::GetMacAddress();
  EXPECT_EQ(mac, expected);
  if (!mac.empty()) {
    // Six pairs of hex digits and five colons make 17 characters.
    EXPECT_EQ(mac.size(), 17u);
  }
}

TEST(PlatformSystem, DefaultsFromTheSystemAndSetters) {
  auto* system = platform::PlatformSystem::GetInstance();
  ASSERT_EQ(system, platform::PlatformSystem::GetInstance());
  // One byte more than the longest name, and the call is told one less than the size, so the last
  // byte stays zero even if the name is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(system->GetDeviceName(), host);
  EXPECT_FALSE(system->GetDeviceOs().empty());
  EXPECT_FALSE(system->GetDeviceOsVersion().empty());

  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(platform::GetCpuArchitecture(), uts.machine);

  // The defaults have to be checked before this point: the object is shared, and the values set
  // here replace what the system reported.
  system->SetDeviceName("Meeting PC");
  system->SetDeviceOs("macOS");
  system->SetDeviceOsVersion("14.2");
  EXPECT_EQ(system->GetDeviceName(), "Meeting PC");
  EXPECT_EQ(system->GetDeviceOs(), "macOS");
  EXPECT_EQ(system->GetDeviceOsVersion(), "14.2");
}

// inet_pton is the judge: the parser accepts exactly what it accepts, and
// refuses anything around the address that a C string would hide.
TEST(Ipv4, ParsesWhatInetPtonParses) {
  // The first five are valid. The rest cover a wrong number of parts, values above 255, leading
  // zeros, empty parts, spaces, signs, hex, a prefix length and IPv6.
  const std::string cases[] = {"0.0.0.0", "255.255.255.255", "10.0.0.1", "192.168.100.2", "1.2.3.4",
                               "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "01.2.3.4", "1.2.3.04",
                               "1..2.3", ".1.2.3", "1.2.3.", " 1.2.3.4", "1.2.3.4 ", "1.2.3.-4", "a.b.c.d",
                               "1000.1.1.1", "0x1.2.3.4", "1.2.3.4/8", "::1"};
  for (const auto& text : cases) {
    in_addr judge{};
    // inet_pton returns 1 for a valid address and 0 for a malformed one, hence the comparison with
    // 1.
    const bool expected = inet_pton(AF_INET, text.c_str(), &judge) == 1;
    const auto parsed = net::ParseIpv4(text);
    ASSERT_EQ(parsed.has_value(), expected) << '"' << text << '"';
    EXPECT_EQ(net::IsIpv4Text(text), expected) << text;
    if (!expected) continue;
    EXPECT_EQ(*parsed, ntohl(judge.s_addr)) << text;
    EXPECT_EQ(net::ParseIpv4NetworkOrder(text), judge.s_addr) << text;
  }
  using namespace std::string_literals;
  // These cannot go in the table above, because c_str() ends at the zero and inet_pton would
  // accept the first two. The s suffix keeps the zero in the string: the first text has 8
  // characters, not 7.
  for (const auto& text : {"8.8.4.4\0"s, "8.8.4.4\0junk"s, "8.8\0.4.4"s}) EXPECT_FALSE(net::ParseIpv4(text)) << text;
}

TEST(Ipv4, TextRoundTripsAgainstInetNtop) {
  // A fixed seed gives the same addresses on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> addresses = {0u, 0xFFFFFFFFu, 0x7F000001u, 0x0A000000u};
  for (int i = 0; i < 2000; ++i) addresses.push_back(static_cast<std::uint32_t>(rng()));
  for (const auto address : addresses) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char judge[INET_ADDRSTRLEN] = {};
    ASSERT_NE(inet_ntop(AF_INET, &raw, judge, sizeof judge), nullptr);
    ASSERT_EQ(net::Ipv4Text(address), judge);
    ASSERT_EQ(net::Ipv4TextNetworkOrder(raw.s_addr), judge);
    ASSERT_EQ(net::ParseIpv4(judge), address);
  }
}

TEST(PlatformSystem, DeviceModelIsTheFirstLineOrEmpty) {
  const std::string file = ::testing::TempDir() + "product_name_" + std::to_string(::getpid());
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next line reads it. The two trailing spaces must be trimmed.
  std::ofstream(file) << "ThinkPad X1 Carbon  \nsecond line\n";
  EXPECT_EQ(platform::GetDeviceModel(file), "ThinkPad X1 Carbon");
  std::ofstream(file, std::ios::trunc).flush();
  EXPECT_EQ(platform::GetDeviceModel(file), "");
  std::remove(file.c_str());
  // A missing file gives the same empty answer as an empty one.
  EXPECT_EQ(platform::GetDeviceModel(file), "");
  std::string expected;
  // Not every machine has this file; the expected model then stays empty.
  if (std::ifstream in("/sys/class/dmi/id/product_name"); in) std::getline(in, expected);
  while (!expected.empty() && expected.back() == ' ') expected.pop_back();
  EXPECT_EQ(platform::GetDeviceModel(), expected);
}

// The answer follows addresses added and removed between two questions, in a
// network namespace of a thread of its own.
TEST(NetworkManager, DeviceInfoFollowsAddressChanges) {
  // Written by the thread and read after join, so neither variable needs a lock.
  std::string unavailable;
  std::vector<std::string> seen;
  std::thread([&] {
    // Affects the calling thread alone; the rest of the test program stays in its namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      unavailable = "cannot make a network namespace";
      return;
    }
    // Commands started from this thread inherit its namespace, so the links they add exist only
    // there.
    const auto run = [](const std::string& command) {
      int status = -1;
      beamora::testing::ShellOutput(command + " 2>&1", &status);
      return status == 0;
    };
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
    if (!run("ip tuntap add dev beamora0 mode tun && ip link set beamora0 up")) {
      unavailable = "cannot add a tun link";
      return;
    }
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
    run("ip addr add 10.77.0.5/24 dev beamora0");
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
    // Asked again with nothing changed, so a repeated question must give the same address.
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
    run("ip addr del 10.77.0.5/24 dev beamora0 && ip addr add 10.77.1.9/24 dev beamora0");
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
    // The address remains configured on the link, but a link that is down must no longer be
    // reported.
    run("ip link set beamora0 down");
    seen.push_back(marl::net::NetworkManager::GetNetworkDeviceInfo().ipv4);
  }).join();
  if (!unavailable.empty()) BEAMORA_FIXTURE_UNAVAILABLE(unavailable);
  // In order: new namespace, link without address, address added, asked again, address replaced,
  // link down.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "10.77.0.5", "10.77.0.5", "10.77.1.9", ""}));
}

// A thread that asked once keeps getting its own namespace's answer when it
// enters another namespace and when it goes back.
TEST(NetworkManager, DeviceInfoFollowsItsThreadAcrossNamespaces) {
  std::string unavailable;
  marl::net::NetworkDeviceInfo before, inside, back;
  std::thread([&] {
    // Asked before the move, so that an answer remembered for this thread would show up as a wrong
    // one inside.
    before = marl::net::NetworkManager::GetNetworkDeviceInfo();
    // Opened before unshare, since afterwards this path leads to the new namespace. The descriptor
    // is the way back, and O_CLOEXEC keeps it from the commands started below.
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || ::unshare(CLONE_NEWNET) != 0) {
      unavailable = "cannot make a network namespace";
      if (original >= 0) ::close(original);
      return;
    }
    int status = -1;
    beamora::testing::ShellOutput(
        "ip tuntap add dev beamora1 mode tun && ip link set beamora1 up && ip addr add 10.77.2.3/24 dev beamora1 2>&1",
        &status);
    if (status != 0) {
      unavailable = "cannot add a tun link";
    } else {
      inside = marl::net::NetworkManager::GetNetworkDeviceInfo();
    }
    // Runs even if the link could not be added, so the last question is asked from the first
    // namespace.
    if (::setns(original, CLONE_NEWNET) != 0) unavailable = "cannot go back to the first namespace";
    ::close(original);
    back = marl::net::NetworkManager::GetNetworkDeviceInfo();
  }).join();
  if (!unavailable.empty()) BEAMORA_FIXTURE_UNAVAILABLE(unavailable);
  EXPECT_EQ(inside.ipv4, "10.77.2.3");
  EXPECT_EQ(back.ipv4, before.ipv4);
  EXPECT_EQ(back.ipv6, before.ipv6);
  // The main thread never left its namespace, so its answer must match the one taken before the
  // move.
  const auto here = marl::net::NetworkManager::GetNetworkDeviceInfo();
  EXPECT_EQ(here.ipv4, before.ipv4);
}
