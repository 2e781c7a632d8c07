#include "marl/cast_transfer/channel/channel_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "marl/base/net/ipv4.h"
#include "netlayer/netlayer.h"

namespace marl::cast_transfer::channel {

namespace {

constexpr int kSendTimeoutMs = 3000;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.addr;
  address.sin_port = htons(endpoint.port);
  return address;
}

bool ToEndpoint(const std::string& ip, int port, Endpoint* endpoint, std::string* error) {
  // An empty text is the any address.
  auto addr = ip.empty() ? std::optional<uint32_t>(INADDR_ANY) : base::net::ParseIpv4NetworkOrder(ip);
  if (!addr || port < 0 || port > 65535) {
    if (error) *error = "bad address " + ip + ":" + std::to_string(port);
    return false;
  }
  *endpoint = Endpoint{*addr, static_cast<uint16_t>(port)};
  return true;
}

// The computer's own sockets.
class BsdSocket final : public ChannelSocket {
 public:
  explicit BsdSocket(int fd) : m_fd(fd) {}
  ~BsdSocket() override { ::close(m_fd); }

  int WaitReadable(int timeoutMs) override {
    pollfd entry{m_fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
  }

  ssize_t Receive(uint8_t* buffer, size_t size, Endpoint* from) override {
    sockaddr_in source{};
    socklen_t length = sizeof(source);
    const ssize_t got = ::recvfrom(m_fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kError;
    if (from) *from = Endpoint{source.sin_addr.s_addr, ntohs(source.sin_port)};
    return got;
  }

  ssize_t SendTo(const uint8_t* data, size_t size, const Endpoint& to) override {
    const sockaddr_in address = ToSockaddr(to);
    return ::sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }

  bool SendAll(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  bool LocalAddress(Endpoint* local) override {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    *local = Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
    return true;
  }

  void Shutdown() override { ::shutdown(m_fd, SHUT_RDWR); }

 private:
  int m_fd;
};

void SetSendTimeout(int fd) {
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

std::unique_ptr<ChannelSocket> OpenBsdUdp(const Endpoint& local, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrnoText("socket");
    return nullptr;
  }
  auto socket = std::make_unique<BsdSocket>(fd);
  const sockaddr_in address = ToSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (error) *error = ErrnoText("bind");
    return nullptr;
  }
  SetSendTimeout(fd);
  return socket;
}

std::unique_ptr<ChannelSocket> ConnectBsdTcp(const Endpoint& remote, int timeoutMs, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrnoText("socket");
    return nullptr;
  }
  auto socket = std::make_unique<BsdSocket>(fd);
  const sockaddr_in address = ToSockaddr(remote);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINPROGRESS) {
      if (error) *error = ErrnoText("connect");
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd entry{fd, POLLOUT, 0};
      const int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (error) *error = ready == 0 ? "connect timed out" : ErrnoText("poll");
        return nullptr;
      }
      int failure = 0;
      socklen_t length = sizeof(failure);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
      if (failure != 0) {
        if (error) *error = std::string("connect: ") + std::strerror(failure);
        return nullptr;
      }
      break;
    }
  }
  // Blocking from here on; sends are bounded by the send time-out.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetSendTimeout(fd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return socket;
}

// The pod's virtual network (libnetlayer).
class VnetSocket final : public ChannelSocket {
 public:
  explicit VnetSocket(int fd) : m_fd(fd) {}
  ~VnetSocket() override { vnet_closesocket(m_fd); }

  int WaitReadable(int timeoutMs) override {
    vnet_fd_set readable;
    VNET_FD_ZERO(&readable);
    VNET_FD_SET(m_fd, &readable);
    vnet_timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000L};
    const int ready = vnet_select(m_fd + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
  }

  ssize_t Receive(uint8_t* buffer, size_t size, Endpoint* from) override {
    vnet_sockaddr_in source{};
    vnet_socklen_t length = sizeof(source);
    const int got = vnet_recvfrom(m_fd, buffer, size, VNET_MSG_DONTWAIT, reinterpret_cast<vnet_sockaddr*>(&source),
                                  &length);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kError;
    if (from) *from = Endpoint{source.sin_addr.s_addr, vnet_ntohs(source.sin_port)};
    return got;
  }

  ssize_t SendTo(const uint8_t* data, size_t size, const Endpoint& to) override {
    const vnet_sockaddr_in address = ToVnet(to);
    return vnet_sendto(m_fd, data, size, 0, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof(address));
  }

  bool SendAll(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const int sent = vnet_send(m_fd, data, size, 0);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  bool LocalAddress(Endpoint* local) override {
    vnet_sockaddr_in address{};
    vnet_socklen_t length = sizeof(address);
    if (vnet_getsockname(m_fd, reinterpret_cast<vnet_sockaddr*>(&address), &length) != 0) return false;
    *local = Endpoint{address.sin_addr.s_addr, vnet_ntohs(address.sin_port)};
    return true;
  }

  void Shutdown() override { vnet_shutdown(m_fd, VNET_SHUT_RDWR); }

  static vnet_sockaddr_in ToVnet(const Endpoint& endpoint) {
    vnet_sockaddr_in address{};
    address.sin_len = sizeof(address);
    address.sin_family = VNET_AF_INET;
    address.sin_port = vnet_htons(endpoint.port);
    address.sin_addr.s_addr = endpoint.addr;
    return address;
  }

  static void SetTimeout(int fd, int option, int timeoutMs) {
    vnet_timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000L};
    vnet_setsockopt(fd, VNET_SOL_SOCKET, option, &timeout, sizeof(timeout));
  }

 private:
  int m_fd;
};

std::unique_ptr<ChannelSocket> OpenVnetUdp(const Endpoint& local, std::string* error) {
  const int fd = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, VNET_IPPROTO_UDP);
  if (fd < 0) {
    if (error) *error = ErrnoText("vnet_socket");
    return nullptr;
  }
  auto socket = std::make_unique<VnetSocket>(fd);
  const vnet_sockaddr_in address = VnetSocket::ToVnet(local);
  if (vnet_bind(fd, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof(address)) != 0) {
    if (error) *error = ErrnoText("vnet_bind");
    return nullptr;
  }
  VnetSocket::SetTimeout(fd, VNET_SO_SNDTIMEO, kSendTimeoutMs);
  return socket;
}

std::unique_ptr<ChannelSocket> ConnectVnetTcp(const Endpoint& remote, int timeoutMs, std::string* error) {
  const int fd = vnet_socket(VNET_AF_INET, VNET_SOCK_STREAM, VNET_IPPROTO_TCP);
  if (fd < 0) {
    if (error) *error = ErrnoText("vnet_socket");
    return nullptr;
  }
  auto socket = std::make_unique<VnetSocket>(fd);
  // The send time-out bounds the connect as well.
  VnetSocket::SetTimeout(fd, VNET_SO_SNDTIMEO, timeoutMs);
  const vnet_sockaddr_in address = VnetSocket::ToVnet(remote);
  if (vnet_connect(fd, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof(address)) != 0) {
    if (error) *error = ErrnoText("vnet_connect");
    return nullptr;
  }
  VnetSocket::SetTimeout(fd, VNET_SO_SNDTIMEO, kSendTimeoutMs);
  return socket;
}

}  // namespace

std::unique_ptr<ChannelSocket> OpenUdpSocket(SocketType type, const std::string& localIp, int localPort,
                                             std::string* error) {
  Endpoint local;
  if (!ToEndpoint(localIp, localPort, &local, error)) return nullptr;
  switch (type) {
    case SocketType::Bsd:
      return OpenBsdUdp(local, error);
    case SocketType::Gadget:
      if (error) *error = "the USB gadget tunnel is not available";
      return nullptr;
    default:
      return OpenVnetUdp(local, error);
  }
}

std::unique_ptr<ChannelSocket> ConnectTcpSocket(SocketType type, const std::string& remoteIp, int remotePort,
                                                int timeoutMs, std::string* error) {
  Endpoint remote;
  if (remoteIp.empty() || remotePort <= 0 || !ToEndpoint(remoteIp, remotePort, &remote, error)) {
    if (error && error->empty()) *error = "no remote address";
    return nullptr;
  }
  switch (type) {
    case SocketType::Bsd:
      return ConnectBsdTcp(remote, timeoutMs, error);
    case SocketType::Gadget:
      if (error) *error = "the USB gadget tunnel is not available";
      return nullptr;
    default:
      return ConnectVnetTcp(remote, timeoutMs, error);
  }
}

}  // namespace marl::cast_transfer::channel
