/*
 * Opens and uses datagram sockets for multicast DNS on either of two network stacks through one
 * set of code. Open picks the stack's call table, and OpenOn then parses the address, opens, binds
 * and configures the descriptor. What differs between the stacks is held in Stack: the calls, the
 * name prefix for error texts and whether the descriptor can be polled.
 */
#include "marl/cast_transfer/discovery/mdns_socket.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "beamora/sockets/vnet_socket_calls.h"
#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::discovery {
namespace {

namespace sockets = beamora::sockets;

constexpr int kMulticastTtl = 255;
constexpr int kSendTimeoutMs = 500;

// Reads errno, so it has to run before another call can overwrite it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// One stack: its calls, the prefix of its calls' names in error texts, and
// whether its descriptors can be polled by the computer.
struct Stack {
  std::shared_ptr<sockets::SocketCalls> calls;
  const char* prefix;
  bool pollable;
};

// IPv4 text in network order; the virtual network's parser also refuses
// "255.255.255.255", which is no address to send from or to there.
std::optional<uint32_t> Address(const Stack& stack, const std::string& ip) {
  const auto address = base::net::ParseIpv4NetworkOrder(ip);
  if (!address || (!stack.pollable && *address == VNET_INADDR_NONE)) return std::nullopt;
  return address;
}

class StackSocket final : public MdnsSocket {
 public:
  // Takes over the descriptor, which the destructor closes.
  StackSocket(Stack stack, int fd) : m_stack(std::move(stack)), m_fd(fd) {}
  ~StackSocket() override { m_stack.calls->Close(m_fd); }

  bool SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& bytes, std::string* error) override {
    const auto address = Address(m_stack, ip);
    if (!address) {
      if (error) *error = "no IPv4 address: " + ip;
      return false;
    }
    // The address is already in network order, while the port is handed over as the caller gave
    // it.
    const ssize_t n = m_stack.calls->SendTo(m_fd, bytes.data(), bytes.size(), sockets::Endpoint{*address, port});
    if (n != static_cast<ssize_t>(bytes.size())) {
      if (error) *error = ErrnoText(m_stack.prefix + std::string("sendto"));
      return false;
    }
    return true;
  }

  // A virtual descriptor means nothing to the system's poll and could equal the number of an
  // unrelated file, so -1 is returned instead.
  int Descriptor() const override { return m_stack.pollable ? m_fd : -1; }

 private:
  Stack m_stack;
  int m_fd;
};

std::unique_ptr<MdnsSocket> OpenOn(const Stack& stack, const std::string& localIp, std::string* error) {
  const auto local = Address(stack, localIp);
  if (!local) {
    if (error) *error = "no IPv4 address: " + localIp;
    return nullptr;
  }
  const int fd = stack.calls->Open(sockets::SocketCalls::Kind::kDatagram);
  if (fd < 0) {
    if (error) *error = ErrnoText(stack.prefix + std::string("socket"));
    return nullptr;
  }
  // Wrapped at once so that the error returns below close the descriptor. The error text is built
  // before that close, which could change errno.
  auto socket = std::make_unique<StackSocket>(stack, fd);
  // Port 0 lets the stack pick an ephemeral port.
  if (stack.calls->Bind(fd, sockets::Endpoint{*local, 0}) != 0) {
    if (error) *error = ErrnoText(stack.prefix + std::string("bind"));
    return nullptr;
  }
  // The multicast interface is chosen by the bound address, so on a computer with several cards
  // the traffic leaves through the card that owns localIp.
  if (stack.calls->SetSendTimeout(fd, kSendTimeoutMs) != 0 || stack.calls->SetMulticast(fd, *local, kMulticastTtl) != 0) {
    if (error) *error = ErrnoText(stack.prefix + std::string("setsockopt"));
    return nullptr;
  }
  return socket;
}

}  // namespace

std::unique_ptr<MdnsSocket> MdnsSocket::Open(SocketType type, const std::string& localIp, std::string* error) {
  switch (type) {
    case SocketType::Bsd:
      return OpenOn({sockets::BsdCalls(), "", true}, localIp, error);
    case SocketType::Vnet: {
      // Built on the first virtual open and shared by the later ones; the initialisation of a
      // local static is thread-safe.
      static const auto vnet = std::make_shared<sockets::NetlayerCalls>();
      return OpenOn({vnet, "vnet_", false}, localIp, error);
    }
    default:
      if (error) *error = "socket type not supported";
      return nullptr;
  }
}

}  // namespace marl::cast_transfer::discovery
