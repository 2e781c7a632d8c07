#include "marl/cast_transfer/vnet/vnet_stream_transport.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::vnet {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Dotted IPv4 text to a socket address; empty text is any address.
bool ToAddress(const std::string& text, std::uint16_t port, vnet_sockaddr_in& out) {
  out = {};
  out.sin_len = sizeof out;
  out.sin_family = VNET_AF_INET;
  out.sin_port = htons(port);
  if (text.empty()) return true;
  const auto parsed = marl::base::net::ParseIpv4NetworkOrder(text);
  if (!parsed) return false;
  out.sin_addr.s_addr = *parsed;
  return true;
}

msglink::PeerInfo ToPeer(const vnet_sockaddr_in& addr) {
  msglink::PeerInfo peer;
  peer.address = marl::base::net::Ipv4TextNetworkOrder(addr.sin_addr.s_addr);
  peer.port = ntohs(addr.sin_port);
  return peer;
}

vnet_timeval ToTimeval(std::chrono::milliseconds ms) {
  vnet_timeval tv{};
  tv.tv_sec = static_cast<long>(ms.count() / 1000);
  tv.tv_usec = static_cast<long>((ms.count() % 1000) * 1000);
  return tv;
}

// Owns one descriptor of one run of the stack.
class Descriptor {
 public:
  Descriptor(std::shared_ptr<StreamSocketCalls> calls, int fd)
      : m_calls(std::move(calls)), m_fd(fd), m_epoch(m_calls->Epoch()) {}
  ~Descriptor() {
    if (m_fd >= 0 && Live()) m_calls->Close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // False once the stack stopped since the descriptor was made; its number
  // may then name another socket.
  bool Live() const { return m_calls->Epoch() == m_epoch; }
  int Fd() const { return m_fd; }
  // Hands the descriptor to a new owner; this one closes nothing then.
  int Release() { return std::exchange(m_fd, -1); }
  StreamSocketCalls& Calls() const { return *m_calls; }

 private:
  std::shared_ptr<StreamSocketCalls> m_calls;
  int m_fd;
  std::uint64_t m_epoch;
};

class VnetByteStream final : public msglink::ByteStream {
 public:
  VnetByteStream(std::shared_ptr<StreamSocketCalls> calls, int fd) : m_socket(std::move(calls), fd) {
    vnet_sockaddr_in addr{};
    vnet_socklen_t length = sizeof addr;
    if (m_socket.Calls().GetPeerName(fd, reinterpret_cast<vnet_sockaddr*>(&addr), &length) == 0)
      m_peer = ToPeer(addr);
  }

  long Read(void* buffer, std::size_t length) override {
    if (m_shut || !m_socket.Live()) return -1;
    int n = m_socket.Calls().Recv(m_socket.Fd(), buffer, length);
    if (n < 0 || m_shut) return -1;
    return n;
  }

  bool WriteAll(const void* data, std::size_t length) override {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
      if (m_shut || !m_socket.Live()) return false;
      int n = m_socket.Calls().Send(m_socket.Fd(), p, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Shutdown() override {
    m_shut = true;
    if (m_socket.Live()) m_socket.Calls().Shutdown(m_socket.Fd(), VNET_SHUT_RDWR);
  }

  msglink::PeerInfo Peer() const override { return m_peer; }

 private:
  Descriptor m_socket;
  std::atomic<bool> m_shut{false};
  msglink::PeerInfo m_peer;
};

class VnetListener final : public msglink::StreamListener {
 public:
  VnetListener(std::shared_ptr<StreamSocketCalls> calls, int fd, std::uint16_t port)
      : m_calls(calls), m_socket(std::move(calls), fd), m_port(port) {}

  std::unique_ptr<msglink::ByteStream> Accept() override {
    for (;;) {
      if (m_closed || !m_socket.Live()) return nullptr;
      int fd = m_calls->Accept(m_socket.Fd(), nullptr, nullptr);
      if (fd >= 0) {
        auto stream = std::make_unique<VnetByteStream>(m_calls, fd);
        if (m_closed) return nullptr;
        return stream;
      }
      // ENFILE: all 64 descriptors in use; a connection may go away.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return nullptr;
    }
  }

  void Close() override {
    m_closed = true;
    if (m_socket.Live()) m_calls->Shutdown(m_socket.Fd(), VNET_SHUT_RDWR);
  }

  std::uint16_t LocalPort() const override { return m_port; }

 private:
  std::shared_ptr<StreamSocketCalls> m_calls;
  Descriptor m_socket;
  std::uint16_t m_port;
  std::atomic<bool> m_closed{false};
};

class VnetStreamTransport final : public msglink::Transport {
 public:
  explicit VnetStreamTransport(std::shared_ptr<StreamSocketCalls> calls) : m_calls(std::move(calls)) {}

  std::unique_ptr<msglink::ByteStream> Connect(const std::string& address, std::uint16_t port,
                                               std::chrono::milliseconds timeout, std::string& error) override {
    vnet_sockaddr_in addr{};
    if (address.empty() || !ToAddress(address, port, addr)) {
      error = "not an IPv4 address on the virtual network: '" + address + "'";
      return nullptr;
    }
    int fd = m_calls->Socket(VNET_AF_INET, VNET_SOCK_STREAM, VNET_IPPROTO_TCP);
    if (fd < 0) {
      error = "socket: " + ErrnoText(errno);
      return nullptr;
    }
    Descriptor guard(m_calls, fd);
    vnet_timeval bound = ToTimeval(timeout.count() > 0 ? timeout : std::chrono::milliseconds(1));
    m_calls->SetSockOpt(fd, VNET_SOL_SOCKET, VNET_SO_SNDTIMEO, &bound, sizeof bound);
    if (m_calls->Connect(fd, reinterpret_cast<const vnet_sockaddr*>(&addr), sizeof addr) != 0) {
      error = "connect " + address + ":" + std::to_string(port) + ": " + ErrnoText(errno);
      return nullptr;
    }
    // Writes wait for the peer's credit without limit, as on host TCP.
    vnet_timeval none{};
    m_calls->SetSockOpt(fd, VNET_SOL_SOCKET, VNET_SO_SNDTIMEO, &none, sizeof none);
    auto stream = std::make_unique<VnetByteStream>(m_calls, guard.Release());
    return stream;
  }

  std::unique_ptr<msglink::StreamListener> Listen(const std::string& address, std::uint16_t port,
                                                  std::string& error) override {
    vnet_sockaddr_in addr{};
    const std::string any = address == "0.0.0.0" ? std::string() : address;
    if (!ToAddress(any, port, addr)) {
      error = "not an IPv4 address on the virtual network: '" + address + "'";
      return nullptr;
    }
    int fd = m_calls->Socket(VNET_AF_INET, VNET_SOCK_STREAM, VNET_IPPROTO_TCP);
    if (fd < 0) {
      error = "socket: " + ErrnoText(errno);
      return nullptr;
    }
    Descriptor guard(m_calls, fd);
    int one = 1;
    m_calls->SetSockOpt(fd, VNET_SOL_SOCKET, VNET_SO_REUSEADDR, &one, sizeof one);
    if (m_calls->Bind(fd, reinterpret_cast<const vnet_sockaddr*>(&addr), sizeof addr) != 0) {
      error = "bind " + address + ":" + std::to_string(port) + ": " + ErrnoText(errno);
      return nullptr;
    }
    if (m_calls->Listen(fd, 64) != 0) {
      error = "listen: " + ErrnoText(errno);
      return nullptr;
    }
    vnet_sockaddr_in local{};
    vnet_socklen_t length = sizeof local;
    m_calls->GetSockName(fd, reinterpret_cast<vnet_sockaddr*>(&local), &length);
    return std::make_unique<VnetListener>(m_calls, guard.Release(), ntohs(local.sin_port));
  }

 private:
  std::shared_ptr<StreamSocketCalls> m_calls;
};

std::atomic<std::uint64_t> g_vnetEpoch{0};

class LibNetlayerCalls final : public StreamSocketCalls {
 public:
  int Socket(int family, int type, int protocol) override { return vnet_socket(family, type, protocol); }
  int SetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) override {
    return vnet_setsockopt(s, level, name, value, length);
  }
  int Bind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override { return vnet_bind(s, addr, length); }
  int Listen(int s, int backlog) override { return vnet_listen(s, backlog); }
  int Accept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override { return vnet_accept(s, addr, length); }
  int Connect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) override {
    return vnet_connect(s, addr, length);
  }
  int Recv(int s, void* buffer, size_t length) override { return vnet_recv(s, buffer, length, 0); }
  int Send(int s, const void* data, size_t length) override { return vnet_send(s, data, length, 0); }
  int GetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override {
    return vnet_getpeername(s, addr, length);
  }
  int GetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) override {
    return vnet_getsockname(s, addr, length);
  }
  int Shutdown(int s, int how) override { return vnet_shutdown(s, how); }
  int Close(int s) override { return vnet_closesocket(s); }
  std::uint64_t Epoch() const override { return g_vnetEpoch.load(); }
};

}  // namespace

std::shared_ptr<msglink::Transport> MakeStreamTransport(std::shared_ptr<StreamSocketCalls> calls) {
  return std::make_shared<VnetStreamTransport>(std::move(calls));
}

std::shared_ptr<StreamSocketCalls> VnetSocketCalls() {
  static const auto calls = std::make_shared<LibNetlayerCalls>();
  return calls;
}

void AdvanceVnetEpoch() { g_vnetEpoch.fetch_add(1); }

void RegisterVnetTransport() {
  static const auto transport = MakeStreamTransport(VnetSocketCalls());
  if (msglink::FindTransport(msglink::kSocketTypeVirtualNetwork) != transport)
    msglink::RegisterTransport(msglink::kSocketTypeVirtualNetwork, transport);
}

}  // namespace marl::cast_transfer::vnet
