/*
 * Carries out the same socket operations on the vnet_* network stack. VnetCalls translates
 * endpoints, flags and timeouts into that stack's types and ends each operation in a Raw call; the
 * NetlayerCalls methods at the end pass those Raw calls on to the vnet_* functions one to one.
 * Failures are read from errno, as with ordinary sockets.
 */
#include "beamora/sockets/vnet_socket_calls.h"

namespace beamora::sockets {
namespace {

// The address is copied as it is, in network byte order, and only the port is converted. A null
// `endpoint` means the caller does not want it.
void FromVnet(const vnet_sockaddr_in& address, Endpoint* endpoint) {
  if (endpoint) *endpoint = Endpoint{address.sin_addr.s_addr, vnet_ntohs(address.sin_port)};
}

// The remainder is scaled from milliseconds to microseconds: 2300 ms gives {2, 300000}.
vnet_timeval ToTimeval(int timeoutMs) {
  return vnet_timeval{timeoutMs / 1000, (timeoutMs % 1000) * 1000L};
}

}  // namespace

vnet_sockaddr_in VnetCalls::ToVnet(const Endpoint& endpoint) {
  vnet_sockaddr_in address{};
  // This address type carries its own length in the structure, besides the length argument passed
  // with it.
  address.sin_len = sizeof address;
  address.sin_family = VNET_AF_INET;
  address.sin_port = vnet_htons(endpoint.port);
  address.sin_addr.s_addr = endpoint.addr;
  return address;
}

int VnetCalls::Open(Kind kind) {
  // The protocol is named outright for both kinds, TCP for streams and UDP for datagrams.
  return kind == Kind::kStream ? RawSocket(VNET_AF_INET, VNET_SOCK_STREAM, VNET_IPPROTO_TCP)
                               : RawSocket(VNET_AF_INET, VNET_SOCK_DGRAM, VNET_IPPROTO_UDP);
}

int VnetCalls::Bind(int s, const Endpoint& local) {
  const vnet_sockaddr_in address = ToVnet(local);
  return RawBind(s, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof address);
}

int VnetCalls::Accept(int s, Endpoint* peer) {
  vnet_sockaddr_in address{};
  vnet_socklen_t length = sizeof address;
  const int fd = RawAccept(s, reinterpret_cast<vnet_sockaddr*>(&address), &length);
  // A failed accept leaves `peer` as it was.
  if (fd >= 0) FromVnet(address, peer);
  return fd;
}

int VnetCalls::Connect(int s, const Endpoint& remote, int timeoutMs) {
  // The connect is bounded through the socket's send timeout instead of a poll. Zero is the value
  // that takes the bound off again below, so a zero or negative timeoutMs becomes 1 ms and does
  // not turn into an endless wait.
  SetSendTimeout(s, timeoutMs > 0 ? timeoutMs : 1);
  const vnet_sockaddr_in address = ToVnet(remote);
  const int result = RawConnect(s, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof address);
  // Resetting the timeout may change errno, so the connect's own error is carried across it. The
  // reset goes to zero, not to an earlier value: a send timeout wanted on the connection has to be
  // set after Connect.
  const int saved = errno;
  SetSendTimeout(s, 0);
  errno = saved;
  return result;
}

ssize_t VnetCalls::Send(int s, const void* data, std::size_t size, bool dontWait) {
  // A null destination marks a send on a connected socket; RawSendTo must accept it and take no
  // address from it.
  return RawSendTo(s, data, size, dontWait ? VNET_MSG_DONTWAIT : 0, nullptr, 0);
}

ssize_t VnetCalls::Recv(int s, void* buffer, std::size_t size, bool dontWait) {
  // Both address pointers are null because the sender of a connected socket is already known; an
  // implementation of RawRecvFrom has to cope with that.
  return RawRecvFrom(s, buffer, size, dontWait ? VNET_MSG_DONTWAIT : 0, nullptr, nullptr);
}

ssize_t VnetCalls::SendTo(int s, const void* data, std::size_t size, const Endpoint& to) {
  const vnet_sockaddr_in address = ToVnet(to);
  return RawSendTo(s, data, size, 0, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof address);
}

ssize_t VnetCalls::RecvFrom(int s, void* buffer, std::size_t size, Endpoint* from, bool dontWait) {
  vnet_sockaddr_in address{};
  vnet_socklen_t length = sizeof address;
  const int got = RawRecvFrom(s, buffer, size, dontWait ? VNET_MSG_DONTWAIT : 0,
                              reinterpret_cast<vnet_sockaddr*>(&address), &length);
  // Zero bytes is a success as well, since a datagram may be empty, so the sender is still
  // reported.
  if (got >= 0) FromVnet(address, from);
  return got;
}

int VnetCalls::LocalName(int s, Endpoint* local) {
  vnet_sockaddr_in address{};
  vnet_socklen_t length = sizeof address;
  // Any non-zero answer is turned into -1, and `local` is written only on success.
  if (RawGetSockName(s, reinterpret_cast<vnet_sockaddr*>(&address), &length) != 0) return -1;
  FromVnet(address, local);
  return 0;
}

int VnetCalls::PeerName(int s, Endpoint* peer) {
  vnet_sockaddr_in address{};
  vnet_socklen_t length = sizeof address;
  if (RawGetPeerName(s, reinterpret_cast<vnet_sockaddr*>(&address), &length) != 0) return -1;
  FromVnet(address, peer);
  return 0;
}

int VnetCalls::SetSendTimeout(int s, int timeoutMs) {
  const vnet_timeval timeout = ToTimeval(timeoutMs);
  return RawSetSockOpt(s, VNET_SOL_SOCKET, VNET_SO_SNDTIMEO, &timeout, sizeof timeout);
}

int VnetCalls::SetReuseAddress(int s) {
  int one = 1;
  return RawSetSockOpt(s, VNET_SOL_SOCKET, VNET_SO_REUSEADDR, &one, sizeof one);
}

int VnetCalls::SetMulticast(int s, std::uint32_t interfaceAddr, int ttl) {
  vnet_in_addr via{interfaceAddr};
  // The interface is set first; if that fails, the TTL is not touched and errno still belongs to
  // the first call.
  if (RawSetSockOpt(s, VNET_IPPROTO_IP, VNET_IP_MULTICAST_IF, &via, sizeof via) != 0) return -1;
  return RawSetSockOpt(s, VNET_IPPROTO_IP, VNET_IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

int VnetCalls::WaitReadable(int s, int timeoutMs) {
  vnet_fd_set readable;
  VNET_FD_ZERO(&readable);
  VNET_FD_SET(s, &readable);
  vnet_timeval timeout = ToTimeval(timeoutMs);
  // select wants the highest descriptor plus one, so for socket 5 the first argument is 6.
  const int ready = RawSelect(s + 1, &readable, &timeout);
  // Gives the same three answers as the kernel version: 1 readable, 0 for a timeout or an
  // interrupting signal, -1 for an error.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

int NetlayerCalls::RawSocket(int family, int type, int protocol) { return vnet_socket(family, type, protocol); }
int NetlayerCalls::RawSetSockOpt(int s, int level, int name, const void* value, vnet_socklen_t length) {
  return vnet_setsockopt(s, level, name, value, length);
}
int NetlayerCalls::RawBind(int s, const vnet_sockaddr* addr, vnet_socklen_t length) {
  return vnet_bind(s, addr, length);
}
int NetlayerCalls::RawListen(int s, int backlog) { return vnet_listen(s, backlog); }
int NetlayerCalls::RawAccept(int s, vnet_sockaddr* addr, vnet_socklen_t* length) {
  return vnet_accept(s, addr, length);
}
int NetlayerCalls::RawConnect(int s, const vnet_sockaddr* addr, vnet_socklen_t length) {
  return vnet_connect(s, addr, length);
}
int NetlayerCalls::RawRecvFrom(int s, void* buffer, std::size_t size, int flags, vnet_sockaddr* from,
                               vnet_socklen_t* fromLength) {
  return vnet_recvfrom(s, buffer, size, flags, from, fromLength);
}
int NetlayerCalls::RawSendTo(int s, const void* data, std::size_t size, int flags, const vnet_sockaddr* to,
                             vnet_socklen_t toLength) {
  // Send passes no destination and SendTo does, so this choice serves both through one Raw call.
  return to == nullptr ? vnet_send(s, data, size, flags) : vnet_sendto(s, data, size, flags, to, toLength);
}
int NetlayerCalls::RawSelect(int nfds, vnet_fd_set* readable, vnet_timeval* timeout) {
  // Only readability is watched; the write and exception sets stay null.
  return vnet_select(nfds, readable, nullptr, nullptr, timeout);
}
int NetlayerCalls::RawGetPeerName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) {
  return vnet_getpeername(s, addr, length);
}
int NetlayerCalls::RawGetSockName(int s, vnet_sockaddr* addr, vnet_socklen_t* length) {
  return vnet_getsockname(s, addr, length);
}
int NetlayerCalls::RawShutdown(int s, int how) { return vnet_shutdown(s, how); }
int NetlayerCalls::RawClose(int s) { return vnet_closesocket(s); }

}  // namespace beamora::sockets
