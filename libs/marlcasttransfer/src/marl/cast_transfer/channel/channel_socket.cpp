/*
 * Opens bound UDP sockets and connected TCP sockets for the channels and hides which network stack
 * carries them. Both entry points first turn the address text into an Endpoint, then branch on the
 * socket type: the gadget type goes to the tunnel sockets, the others to a StackSocket over a
 * table of calls chosen by StackOf. Failures come back as null, with a text that is built from
 * errno, so it has to be written before a further call can change errno.
 */
#include "marl/cast_transfer/channel/channel_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "beamora/sockets/vnet_socket_calls.h"
#include "marl/cast_transfer/channel/gadget_socket.h"
#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::channel {

namespace {

namespace sockets = beamora::sockets;

// Bounds a blocked send on either stack, so that a peer that stops reading cannot hold a sending
// thread indefinitely.
constexpr int kSendTimeoutMs = 3000;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Checks the range before the cast to 16 bits, which would otherwise wrap: port 70000 would become
// 4464. Port 0 passes, because a UDP bind uses it for "any free port"; ConnectTcpSocket refuses it
// separately. On failure *endpoint is left untouched.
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

// One socket of one stack, through that stack's table of calls.
class StackSocket final : public ChannelSocket {
 public:
  // Takes over fd: the destructor closes it. The shared table of calls is held so that it outlives
  // the descriptor.
  StackSocket(std::shared_ptr<sockets::SocketCalls> calls, int fd) : m_calls(std::move(calls)), m_fd(fd) {}
  ~StackSocket() override { m_calls->Close(m_fd); }

  int WaitReadable(int timeoutMs) override { return m_calls->WaitReadable(m_fd, timeoutMs); }

  ssize_t Receive(uint8_t* buffer, size_t size, Endpoint* from) override {
    const ssize_t got = m_calls->RecvFrom(m_fd, buffer, size, from, true);
    // An interrupted call counts as "nothing waiting", not as an error, so the caller simply waits
    // again. A result of 0 passes through as kClosed.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kError;
    return got;
  }

  ssize_t SendTo(const uint8_t* data, size_t size, const Endpoint& to) override {
    return m_calls->SendTo(m_fd, data, size, to);
  }

  bool SendAll(const uint8_t* data, size_t size) override { return sockets::SendAll(*m_calls, m_fd, data, size); }

  bool LocalAddress(Endpoint* local) override { return sockets::LocalAddress(*m_calls, m_fd, local); }

  void Shutdown() override { m_calls->Shutdown(m_fd); }

 private:
  std::shared_ptr<sockets::SocketCalls> m_calls;
  int m_fd;
};

// Error texts name the stack's calls ("bind", "vnet_bind").
struct Stack {
  std::shared_ptr<sockets::SocketCalls> calls;
  const char* prefix;
};

// Any type but Bsd gets the virtual network's calls, so the gadget type must be handled before
// this is reached. The one NetlayerCalls object is made at the first use and shared by all later
// sockets.
Stack StackOf(SocketType type) {
  if (type == SocketType::Bsd) return {sockets::BsdCalls(), ""};
  static const auto vnet = std::make_shared<sockets::NetlayerCalls>();
  return {vnet, "vnet_"};
}

std::string StackError(const Stack& stack, const char* call) { return ErrnoText((stack.prefix + std::string(call)).c_str()); }

std::unique_ptr<ChannelSocket> OpenUdp(const Stack& stack, const Endpoint& local, std::string* error) {
  const int fd = stack.calls->Open(sockets::SocketCalls::Kind::kDatagram);
  if (fd < 0) {
    if (error) *error = StackError(stack, "socket");
    return nullptr;
  }
  // From here the descriptor has an owner, so the early return below closes it. That happens after
  // the error text is written, while errno still belongs to the bind.
  auto socket = std::make_unique<StackSocket>(stack.calls, fd);
  if (stack.calls->Bind(fd, local) != 0) {
    if (error) *error = StackError(stack, "bind");
    return nullptr;
  }
  stack.calls->SetSendTimeout(fd, kSendTimeoutMs);
  return socket;
}

std::unique_ptr<ChannelSocket> ConnectTcp(const Stack& stack, const Endpoint& remote, int timeoutMs,
                                          std::string* error) {
  const int fd = stack.calls->Open(sockets::SocketCalls::Kind::kStream);
  if (fd < 0) {
    if (error) *error = StackError(stack, "socket");
    return nullptr;
  }
  auto socket = std::make_unique<StackSocket>(stack.calls, fd);
  if (stack.calls->Connect(fd, remote, timeoutMs) != 0) {
    // Only the computer's own stack, the one with the empty prefix, gets the plain time-out text;
    // a time-out on the other reads "vnet_connect: ..." with the errno text.
    if (error) *error = errno == ETIMEDOUT && stack.prefix[0] == '\0' ? "connect timed out" : StackError(stack, "connect");
    return nullptr;
  }
  // Sends are bounded by the send time-out.
  stack.calls->SetSendTimeout(fd, kSendTimeoutMs);
  return socket;
}

}  // namespace

// A malformed local address fails for each type, but the gadget socket then makes no use of it: it
// binds nothing, so a taken port cannot make it fail.
std::unique_ptr<ChannelSocket> OpenUdpSocket(SocketType type, const std::string& localIp, int localPort,
                                             std::string* error) {
  Endpoint local;
  if (!ToEndpoint(localIp, localPort, &local, error)) return nullptr;
  switch (type) {
    case SocketType::Gadget:
      return OpenGadgetDatagramSocket();
    default:
      return OpenUdp(StackOf(type), local, error);
  }
}

std::unique_ptr<ChannelSocket> ConnectTcpSocket(SocketType type, const std::string& remoteIp, int remotePort,
                                                int timeoutMs, std::string* error) {
  Endpoint remote;
  // An empty ip must be refused before ToEndpoint, which would read it as the any address. When
  // ToEndpoint has already written its own text, that one is kept.
  if (remoteIp.empty() || remotePort <= 0 || !ToEndpoint(remoteIp, remotePort, &remote, error)) {
    if (error && error->empty()) *error = "no remote address";
    return nullptr;
  }
  switch (type) {
    case SocketType::Gadget:
      return OpenGadgetStreamSocket(remoteIp, remotePort, error);
    default:
      return ConnectTcp(StackOf(type), remote, timeoutMs, error);
  }
}

}  // namespace marl::cast_transfer::channel
