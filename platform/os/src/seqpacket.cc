/*
 * Wraps Unix-domain SOCK_SEQPACKET sockets, where one send arrives as one receive, and lets a
 * datagram carry an open descriptor. A caller gets a socket from the pair, connect or listen call,
 * then uses the send and receive calls, which retry when a signal interrupts them. Sockets and
 * received descriptors are close-on-exec and belong to the caller. Failures come back as false or
 * -1.
 */
#include "beamora/os/seqpacket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace beamora::os {

namespace {

// ThreadSanitizer orders a socket's sends before its peer's receives by the
// descriptors it saw made, and a descriptor that came in a datagram is new to
// it, paired with no far end. Every datagram sent here is ordered before every
// one received after it, as ThreadSanitizer orders the sockets it saw made.
#if defined(__SANITIZE_THREAD__)
char g_datagrams;
void BeforeSend() { __tsan_release(&g_datagrams); }
void AfterReceive() { __tsan_acquire(&g_datagrams); }
#else
void BeforeSend() {}
void AfterReceive() {}
#endif

// Refuses an empty path and one that leaves no room for the terminating zero: with Linux's
// 108-byte sun_path, 107 characters pass and 108 do not.
bool Address(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

bool SeqpacketPair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0; }

int SeqpacketConnect(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whatever file is at `path` is unlinked first, since bind fails on a name that exists, even a
// socket file left by a process that has ended.
int SeqpacketListen(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A negative `passFd` sends the data alone. The caller still owns `passFd` afterwards, because
// SCM_RIGHTS gives the receiver a duplicate. MSG_NOSIGNAL turns a closed peer into a false result
// instead of SIGPIPE.
bool SeqpacketSend(int fd, const void* data, size_t size, int passFd) {
  iovec io{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
  }
  BeforeSend();
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

// Returns the datagram's length, 0 when nothing came within `timeoutMs`, and -1 on an error or the
// peer's close. A negative timeout waits without limit.
int SeqpacketRecv(int fd, void* data, size_t size, int timeoutMs, int* receivedFd) {
  if (receivedFd) *receivedFd = -1;
  iovec io{data, size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // A datagram already queued (the rest of a burst) is taken without a poll.
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (timeoutMs == 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // recvmsg takes the room available from this field and writes the length filled back into it,
    // so it is set again before the second call.
    message.msg_controllen = sizeof(control);
    do {
      got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
  }
  if (got <= 0) return -1;  // SEQPACKET: 0 is the peer's close
  AfterReceive();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int passed;
    std::memcpy(&passed, CMSG_DATA(header), sizeof(int));
    // A descriptor the caller did not ask for would stay open in this process, so it is closed.
    if (receivedFd && *receivedFd < 0) {
      *receivedFd = passed;
    } else {
      ::close(passed);
    }
  }
  return static_cast<int>(got);
}

}  // namespace beamora::os
