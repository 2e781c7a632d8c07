#include "marl/base/net/network_manager.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "marl/base/net/network_info.h"

namespace marl::net {

std::string NetworkManager::GetMacAddress() {
  for (const auto& card : base::net::GetLocalNetworkAddressList()) {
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
  for (const auto& card : base::net::GetLocalNetworkAddressList()) {
    if (card.name == "lo") continue;
    ips.first.insert(ips.first.end(), card.ipv4Addrs.begin(), card.ipv4Addrs.end());
    ips.second.insert(ips.second.end(), card.ipv6Addrs.begin(), card.ipv6Addrs.end());
  }
  return ips;
}

namespace {

NetworkDeviceInfo ReadNetworkDeviceInfo() {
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

// The last answer, kept until the kernel reports a change of a link or an
// address (a netlink socket subscribed to them): the kernel queues the report
// before the change's own call returns, so a kept answer is never older than
// a change made before the question. Kept per network namespace of the asking
// thread; without the socket every question reads the interfaces again.
class DeviceInfoCache {
 public:
  NetworkDeviceInfo Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ino_t space = Namespace();
    if (space == 0) return ReadNetworkDeviceInfo();
    if (space != m_space) Watch(space);
    if (m_socket < 0) return ReadNetworkDeviceInfo();
    if (Changed() || !m_valid) {
      m_info = ReadNetworkDeviceInfo();
      m_valid = true;
    }
    return m_info;
  }

 private:
  // The asking thread's network namespace (the inode its link names), 0 when
  // it cannot be told. The link is read through a folder opened once per
  // thread: that folder follows its thread into any namespace it enters, and
  // is opened again in a forked child, whose thread is another one.
  static ino_t Namespace() {
    struct ThreadFolder {
      pid_t thread = 0;
      int fd = -1;
      ~ThreadFolder() {
        if (fd >= 0) ::close(fd);
      }
    };
    thread_local ThreadFolder folder;
    const pid_t thread = ::gettid();
    if (folder.thread != thread || folder.fd < 0) {
      if (folder.fd >= 0) ::close(folder.fd);
      folder.fd = ::open("/proc/thread-self/ns", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder.thread = thread;
      if (folder.fd < 0) return 0;
    }
    char link[64];
    const ssize_t n = ::readlinkat(folder.fd, "net", link, sizeof(link) - 1);
    if (n <= 0) return 0;
    link[n] = '\0';
    // "net:[4026531840]"
    const std::string_view text(link, static_cast<size_t>(n));
    constexpr std::string_view kPrefix = "net:[";
    if (!text.starts_with(kPrefix) || !text.ends_with(']')) return 0;
    unsigned long long inode = 0;
    const char* last = text.data() + text.size() - 1;
    const auto [end, error] = std::from_chars(text.data() + kPrefix.size(), last, inode);
    return error == std::errc() && end == last ? static_cast<ino_t>(inode) : 0;
  }

  void Watch(ino_t space) {
    if (m_socket >= 0) ::close(m_socket);
    m_space = space;
    m_valid = false;
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(m_socket);
      m_socket = -1;
    }
  }

  // Drains the reports; true when any arrived or some were lost.
  bool Changed() {
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changed = true;  // ENOBUFS: reports lost
      return changed;
    }
  }

  std::mutex m_mutex;
  int m_socket = -1;
  ino_t m_space = 0;
  bool m_valid = false;
  NetworkDeviceInfo m_info;
};

}  // namespace

NetworkDeviceInfo NetworkManager::GetNetworkDeviceInfo() {
  static auto* cache = new DeviceInfoCache;  // never destroyed: asked during exit too
  return cache->Get();
}

}  // namespace marl::net
