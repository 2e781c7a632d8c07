#include "marl/cast_transfer/discovery/mdns_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "marl/base/net/ipv4.h"
#include "netlayer/netlayer.h"

namespace marl::cast_transfer::discovery {
namespace {

constexpr int kMulticastTtl = 255;
constexpr long kSendTimeoutUs = 500000;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class BsdSocket final : public MdnsSocket {
 public:
  explicit BsdSocket(int fd) : m_fd(fd) {}
  ~BsdSocket() override { ::close(m_fd); }

  bool SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& bytes, std::string* error) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const auto address = base::net::ParseIpv4NetworkOrder(ip);
    if (!address) {
      if (error) *error = "no IPv4 address: " + ip;
      return false;
    }
    to.sin_addr.s_addr = *address;
    ssize_t n = ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(bytes.size())) {
      if (error) *error = ErrnoText("sendto");
      return false;
    }
    return true;
  }

  int Descriptor() const override { return m_fd; }

 private:
  int m_fd;
};

std::unique_ptr<MdnsSocket> OpenBsd(const std::string& localIp, std::string* error) {
  const auto localAddress = base::net::ParseIpv4NetworkOrder(localIp);
  if (!localAddress) {
    if (error) *error = "no IPv4 address: " + localIp;
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrnoText("socket");
    return nullptr;
  }
  auto socket = std::make_unique<BsdSocket>(fd);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = *localAddress;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    if (error) *error = ErrnoText("bind");
    return nullptr;
  }
  timeval timeout{0, kSendTimeoutUs};
  unsigned char ttl = kMulticastTtl;
  unsigned char loop = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &bound.sin_addr, sizeof bound.sin_addr) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    if (error) *error = ErrnoText("setsockopt");
    return nullptr;
  }
  return socket;
}

class VnetSocket final : public MdnsSocket {
 public:
  explicit VnetSocket(int fd) : m_fd(fd) {}
  ~VnetSocket() override { vnet_closesocket(m_fd); }

  bool SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& bytes, std::string* error) override {
    vnet_sockaddr_in to{};
    to.sin_family = VNET_AF_INET;
    to.sin_port = vnet_htons(port);
    to.sin_addr.s_addr = vnet_inet_addr(ip.c_str());
    if (to.sin_addr.s_addr == VNET_INADDR_NONE) {
      if (error) *error = "no IPv4 address: " + ip;
      return false;
    }
    int n = vnet_sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<vnet_sockaddr*>(&to), sizeof to);
    if (n != static_cast<int>(bytes.size())) {
      if (error) *error = ErrnoText("vnet_sendto");
      return false;
    }
    return true;
  }

  int Descriptor() const override { return -1; }

 private:
  int m_fd;
};

std::unique_ptr<MdnsSocket> OpenVnet(const std::string& localIp, std::string* error) {
  uint32_t local = vnet_inet_addr(localIp.c_str());
  // "255.255.255.255" is no address to send from either.
  if (local == VNET_INADDR_NONE) {
    if (error) *error = "no IPv4 address: " + localIp;
    return nullptr;
  }
  int fd = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, VNET_IPPROTO_UDP);
  if (fd < 0) {
    if (error) *error = ErrnoText("vnet_socket");
    return nullptr;
  }
  auto socket = std::make_unique<VnetSocket>(fd);
  vnet_sockaddr_in bound{};
  bound.sin_family = VNET_AF_INET;
  bound.sin_addr.s_addr = local;
  if (vnet_bind(fd, reinterpret_cast<vnet_sockaddr*>(&bound), sizeof bound) != 0) {
    if (error) *error = ErrnoText("vnet_bind");
    return nullptr;
  }
  vnet_timeval timeout{0, kSendTimeoutUs};
  vnet_in_addr via{local};
  int ttl = kMulticastTtl;
  if (vnet_setsockopt(fd, VNET_SOL_SOCKET, VNET_SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      vnet_setsockopt(fd, VNET_IPPROTO_IP, VNET_IP_MULTICAST_IF, &via, sizeof via) != 0 ||
      vnet_setsockopt(fd, VNET_IPPROTO_IP, VNET_IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    if (error) *error = ErrnoText("vnet_setsockopt");
    return nullptr;
  }
  return socket;
}

}  // namespace

std::unique_ptr<MdnsSocket> MdnsSocket::Open(SocketType type, const std::string& localIp, std::string* error) {
  switch (type) {
    case SocketType::Bsd:
      return OpenBsd(localIp, error);
    case SocketType::Vnet:
      return OpenVnet(localIp, error);
    default:
      if (error) *error = "socket type not supported";
      return nullptr;
  }
}

}  // namespace marl::cast_transfer::discovery
