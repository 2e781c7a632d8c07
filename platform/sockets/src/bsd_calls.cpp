/*
 * Carries out the SocketCalls interface on the kernel's own IPv4 sockets. Endpoints become
 * sockaddr_in on the way in and are converted back on the way out, and a failed call leaves its
 * cause in errno, to be read before any other call. Connect and WaitReadable add logic of their
 * own: a deadline for the first, a three-way answer for the second. BsdCalls hands out one shared
 * object without fields.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "beamora/sockets/socket_calls.h"

namespace beamora::sockets {
namespace {

// Endpoint holds the address in network byte order but the port in host order, so only the port is
// swapped: on a little-endian machine port 80 (0x0050) is stored as 0x5000.
sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.addr;
  address.sin_port = htons(endpoint.port);
  return address;
}

void FromSockaddr(const sockaddr_in& address, Endpoint* endpoint) {
  if (endpoint) *endpoint = Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

class Bsd final : public SocketCalls {
 public:
  int Open(Kind kind) override {
    // Setting close-on-exec in the same call leaves no gap in which another thread could fork and
    // exec with the descriptor still inheritable.
    return ::socket(AF_INET, (kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  }
  int Bind(int s, const Endpoint& local) override {
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  int Listen(int s, int backlog) override { return ::listen(s, backlog); }
  int Accept(int s, Endpoint* peer) override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    // `peer` keeps its old value when the accept fails.
    if (fd >= 0 && address.sin_family == AF_INET) FromSockaddr(address, peer);
    return fd;
  }
  // Non-blocking connect bounded by a poll; the socket blocks again after.
  int Connect(int s, const Endpoint& remote, int timeoutMs) override {
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    const sockaddr_in address = ToSockaddr(remote);
    int result = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EINPROGRESS) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        // The time left is worked out afresh on each pass, so a signal does not restart the bound:
        // with 300 ms given and EINTR after 120, the next poll waits at most 180. Once nothing is
        // left, or when timeoutMs is zero or negative, poll is skipped and the result is
        // ETIMEDOUT.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{s, POLLOUT, 0};
        const int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) errno = ETIMEDOUT;
        if (ready <= 0) break;
        // A refused connection wakes the poll just as an established one does. SO_ERROR tells them
        // apart: 0 for success, otherwise the error code, which is passed on in errno.
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &failure, &length);
        errno = failure;
        result = failure == 0 ? 0 : -1;
        break;
      }
    }
    // Restoring the flags could overwrite errno, which tells the caller why the connect failed.
    const int saved = errno;
    ::fcntl(s, F_SETFL, flags);
    errno = saved;
    if (result == 0) {
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return result;
  }
  ssize_t Send(int s, const void* data, std::size_t size, bool dontWait) override {
    // Without MSG_NOSIGNAL, writing to a stream the peer has closed would raise SIGPIPE and by
    // default end the process; this way it is an EPIPE error.
    return ::send(s, data, size, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
  }
  ssize_t Recv(int s, void* buffer, std::size_t size, bool dontWait) override {
    return ::recv(s, buffer, size, dontWait ? MSG_DONTWAIT : 0);
  }
  ssize_t SendTo(int s, const void* data, std::size_t size, const Endpoint& to) override {
    const sockaddr_in address = ToSockaddr(to);
    return ::sendto(s, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ssize_t RecvFrom(int s, void* buffer, std::size_t size, Endpoint* from, bool dontWait) override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t got =
        ::recvfrom(s, buffer, size, dontWait ? MSG_DONTWAIT : 0, reinterpret_cast<sockaddr*>(&address), &length);
    if (got >= 0) FromSockaddr(address, from);
    return got;
  }
  int LocalName(int s, Endpoint* local) override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    FromSockaddr(address, local);
    return 0;
  }
  int PeerName(int s, Endpoint* peer) override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    FromSockaddr(address, peer);
    return 0;
  }
  int SetSendTimeout(int s, int timeoutMs) override {
    // Split into seconds and microseconds: 1500 ms becomes {1, 500000}. Zero removes the timeout.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  int SetReuseAddress(int s) override {
    int one = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  int SetMulticast(int s, std::uint32_t interfaceAddr, int ttl) override {
    in_addr via{interfaceAddr};
    unsigned char hops = static_cast<unsigned char>(ttl);
    unsigned char loop = 1;
    if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) return -1;
    if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0) return -1;
    return ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  }
  int WaitReadable(int s, int timeoutMs) override {
    pollfd entry{s, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    // An interrupted wait counts as "nothing yet" (0), so callers that loop simply ask again; -1
    // is left for real errors.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
  }
  int Shutdown(int s) override { return ::shutdown(s, SHUT_RDWR); }
  int Close(int s) override { return ::close(s); }
};

}  // namespace

std::shared_ptr<SocketCalls> BsdCalls() {
  static const std::shared_ptr<SocketCalls> calls = std::make_shared<Bsd>();
  return calls;
}

}  // namespace beamora::sockets
