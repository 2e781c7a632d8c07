#include "marl/cast_transfer/vnet/vnet_stream_transport.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "beamora/sockets/vnet_socket_calls.h"
#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::vnet {

namespace {

namespace sockets = beamora::sockets;

std::string ErrnoText(int err) { return std::strerror(err); }

// Dotted IPv4 text to an endpoint; empty text is any address.
bool ToEndpoint(const std::string& text, std::uint16_t port, sockets::Endpoint& out) {
  out = sockets::Endpoint{0, port};
  if (text.empty()) return true;
  const auto parsed = marl::base::net::ParseIpv4NetworkOrder(text);
  if (!parsed) return false;
  out.addr = *parsed;
  return true;
}

// Owns one descriptor of one run of the stack.
class Descriptor {
 public:
  Descriptor(std::shared_ptr<sockets::SocketCalls> calls, int fd)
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
  sockets::SocketCalls& Calls() const { return *m_calls; }

 private:
  std::shared_ptr<sockets::SocketCalls> m_calls;
  int m_fd;
  std::uint64_t m_epoch;
};

class VnetByteStream final : public msglink::ByteStream {
 public:
  VnetByteStream(std::shared_ptr<sockets::SocketCalls> calls, int fd) : m_socket(std::move(calls), fd) {
    sockets::Endpoint peer;
    if (m_socket.Calls().PeerName(fd, &peer) == 0) {
      m_peer.address = marl::base::net::Ipv4TextNetworkOrder(peer.addr);
      m_peer.port = peer.port;
    }
  }

  long Read(void* buffer, std::size_t length) override {
    if (m_shut || !m_socket.Live()) return -1;
    const ssize_t n = m_socket.Calls().Recv(m_socket.Fd(), buffer, length, false);
    if (n < 0 || m_shut) return -1;
    return static_cast<long>(n);
  }

  bool WriteAll(const void* data, std::size_t length) override {
    if (!m_socket.Live()) return false;
    return sockets::SendAll(m_socket.Calls(), m_socket.Fd(), data, length, &m_shut);
  }

  void Shutdown() override {
    m_shut = true;
    if (m_socket.Live()) m_socket.Calls().Shutdown(m_socket.Fd());
  }

  msglink::PeerInfo Peer() const override { return m_peer; }

 private:
  Descriptor m_socket;
  std::atomic<bool> m_shut{false};
  msglink::PeerInfo m_peer;
};

class VnetListener final : public msglink::StreamListener {
 public:
  VnetListener(std::shared_ptr<sockets::SocketCalls> calls, int fd, std::uint16_t port)
      : m_calls(calls), m_socket(std::move(calls), fd), m_port(port) {}

  std::unique_ptr<msglink::ByteStream> Accept() override {
    if (!m_socket.Live()) return nullptr;
    // ENFILE (all descriptors in use) ends the loop as any other failure.
    const int fd = sockets::AcceptNext(*m_calls, m_socket.Fd(), m_closed);
    if (fd < 0) return nullptr;
    return std::make_unique<VnetByteStream>(m_calls, fd);
  }

  void Close() override {
    m_closed = true;
    if (m_socket.Live()) m_calls->Shutdown(m_socket.Fd());
  }

  std::uint16_t LocalPort() const override { return m_port; }

 private:
  std::shared_ptr<sockets::SocketCalls> m_calls;
  Descriptor m_socket;
  std::uint16_t m_port;
  std::atomic<bool> m_closed{false};
};

class VnetStreamTransport final : public msglink::Transport {
 public:
  explicit VnetStreamTransport(std::shared_ptr<sockets::SocketCalls> calls) : m_calls(std::move(calls)) {}

  std::unique_ptr<msglink::ByteStream> Connect(const std::string& address, std::uint16_t port,
                                               std::chrono::milliseconds timeout, std::string& error) override {
    sockets::Endpoint remote;
    if (address.empty() || !ToEndpoint(address, port, remote)) {
      error = "not an IPv4 address on the virtual network: '" + address + "'";
      return nullptr;
    }
    int fd = m_calls->Open(sockets::SocketCalls::Kind::kStream);
    if (fd < 0) {
      error = "socket: " + ErrnoText(errno);
      return nullptr;
    }
    Descriptor guard(m_calls, fd);
    // Writes wait for the peer's credit without limit afterwards, as on host TCP.
    if (m_calls->Connect(fd, remote, static_cast<int>(timeout.count())) != 0) {
      error = "connect " + address + ":" + std::to_string(port) + ": " + ErrnoText(errno);
      return nullptr;
    }
    return std::make_unique<VnetByteStream>(m_calls, guard.Release());
  }

  std::unique_ptr<msglink::StreamListener> Listen(const std::string& address, std::uint16_t port,
                                                  std::string& error) override {
    sockets::Endpoint local;
    const std::string any = address == "0.0.0.0" ? std::string() : address;
    if (!ToEndpoint(any, port, local)) {
      error = "not an IPv4 address on the virtual network: '" + address + "'";
      return nullptr;
    }
    int fd = m_calls->Open(sockets::SocketCalls::Kind::kStream);
    if (fd < 0) {
      error = "socket: " + ErrnoText(errno);
      return nullptr;
    }
    Descriptor guard(m_calls, fd);
    m_calls->SetReuseAddress(fd);
    if (m_calls->Bind(fd, local) != 0) {
      error = "bind " + address + ":" + std::to_string(port) + ": " + ErrnoText(errno);
      return nullptr;
    }
    if (m_calls->Listen(fd, 64) != 0) {
      error = "listen: " + ErrnoText(errno);
      return nullptr;
    }
    sockets::Endpoint bound;
    sockets::LocalAddress(*m_calls, fd, &bound);
    return std::make_unique<VnetListener>(m_calls, guard.Release(), bound.port);
  }

 private:
  std::shared_ptr<sockets::SocketCalls> m_calls;
};

std::atomic<std::uint64_t> g_vnetEpoch{0};

class LibNetlayerCalls final : public sockets::NetlayerCalls {
 public:
  std::uint64_t Epoch() const override { return g_vnetEpoch.load(); }
};

}  // namespace

std::shared_ptr<msglink::Transport> MakeStreamTransport(std::shared_ptr<beamora::sockets::SocketCalls> calls) {
  return std::make_shared<VnetStreamTransport>(std::move(calls));
}

std::shared_ptr<beamora::sockets::SocketCalls> VnetSocketCalls() {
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
