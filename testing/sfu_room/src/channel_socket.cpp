/*
 * Moves datagrams between one UDP socket and one remote address for a transport channel. BindUdp
 * makes the descriptor, a ChannelSocket takes it over and closes it, and SetRemote has to succeed
 * before Send or SendVector go through, because a remote port of 0 counts as unset. Recv reports 0
 * both when nothing came and when a datagram came from elsewhere, and -1 on failure.
 */
#include "channel_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace beamora::testing::sfu_detail {

ChannelSocket::ChannelSocket(int fd) : m_fd(fd) {}

ChannelSocket::~ChannelSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ChannelSocket::SetRemote(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // m_remote is replaced only after the address parses, so a bad one leaves the old remote in
  // place.
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return false;
  m_remote = a;
  return true;
}

uint16_t ChannelSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

int ChannelSocket::Recv(char* buf, int len, int timeout) {
  if (m_fd < 0 || buf == nullptr || len < 0) return -1;
  pollfd p{m_fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout);
  if (ready <= 0) return ready < 0 ? -1 : 0;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // MSG_DONTWAIT keeps the call from blocking past the timeout if the datagram that poll announced
  // is gone by now.
  const ssize_t n = ::recvfrom(m_fd, buf, static_cast<size_t>(len), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &length);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  // Only the remote's datagrams reach the channel.
  if (from.sin_addr.s_addr != m_remote.sin_addr.s_addr || from.sin_port != m_remote.sin_port) return 0;
  return static_cast<int>(n);
}

int ChannelSocket::Send(const char* buf, int len) {
  if (m_fd < 0 || buf == nullptr || len < 0 || m_remote.sin_port == 0) return -1;
  return static_cast<int>(::sendto(m_fd, buf, static_cast<size_t>(len), 0,
                                   reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote));
}

int ChannelSocket::SendVector(const p2p::SocketBufferArr& arr) {
  if (m_fd < 0 || m_remote.sin_port == 0) return -1;
  iovec parts[p2p::SocketBufferArr::kCapacity];
  // The clamp keeps the loop inside parts, whatever count says. Empty pieces are skipped and the
  // rest leave as one datagram.
  const int count = std::clamp(arr.count, 0, p2p::SocketBufferArr::kCapacity);
  int used = 0;
  for (int i = 0; i < count; ++i) {
    if (arr.buffers[i] == nullptr || arr.lengths[i] <= 0) continue;
    parts[used].iov_base = const_cast<char*>(arr.buffers[i]);
    parts[used].iov_len = static_cast<size_t>(arr.lengths[i]);
    ++used;
  }
  msghdr m{};
  m.msg_name = &m_remote;
  m.msg_namelen = sizeof m_remote;
  m.msg_iov = parts;
  m.msg_iovlen = static_cast<size_t>(used);
  return static_cast<int>(::sendmsg(m_fd, &m, 0));
}

p2p::P2PChannConfigure ChannelConfig(p2p::IExternalSocket* socket) {
  p2p::P2PChannConfigure cfg;
  cfg.trptflags = 3;
  cfg.target = 20480000;
  cfg.pacing = 1;
  cfg.maxdatalen = 1200;
  cfg.feature = 0x111;
  cfg.startupsteps = 1;
  cfg.startupprofile = 1;
  cfg.timeoutsec = 16;
  cfg.extsock = socket;
  return cfg;
}

int BindUdp(const std::string& ip) {
  sockaddr_in a{};
  // sin_port stays 0, so the kernel picks a free port, which LocalPort reads back.
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // 4 << 20 asks for 4194304 bytes; the result is ignored, so a smaller buffer granted by the
  // kernel does not fail the bind.
  const int buffer = 4 << 20;  // a picture's burst of packets fits
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace beamora::testing::sfu_detail
