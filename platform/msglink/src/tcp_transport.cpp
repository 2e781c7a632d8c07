#include "tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "beamora/sockets/socket_calls.h"
#include "log_internal.h"

namespace msglink {
namespace detail {
namespace {

namespace sockets = beamora::sockets;

std::string ErrnoText(int err) { return std::strerror(err); }

PeerInfo PeerOf(int fd) {
  PeerInfo info;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return info;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    info.port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    info.port = ntohs(in6->sin6_port);
  }
  info.address = text;
  return info;
}

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(int fd) : m_fd(fd), m_peer(PeerOf(fd)) {
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpStream() override { ::close(m_fd); }

  long Read(void* buffer, std::size_t length) override {
    for (;;) {
      ssize_t n = ::recv(m_fd, buffer, length, 0);
      if (n >= 0) return m_shut ? -1 : static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  int ReadableDescriptor() const override { return m_fd; }

  long TryRead(void* buffer, std::size_t length) override {
    for (;;) {
      ssize_t n = ::recv(m_fd, buffer, length, MSG_DONTWAIT);
      if (n >= 0) return m_shut ? -1 : static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return m_shut ? -1 : kWouldBlock;
      return -1;
    }
  }

  bool WriteAll(const void* data, std::size_t length) override {
    return sockets::SendAll(*sockets::BsdCalls(), m_fd, data, length, &m_shut);
  }

  long TryWrite(const void* data, std::size_t length) override {
    if (m_shut) return -1;
    for (;;) {
      ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }

  long TryWriteGather(const WritePiece* pieces, std::size_t count) override {
    if (m_shut) return -1;
    iovec iov[8];
    if (count > std::size(iov)) return ByteStream::TryWriteGather(pieces, count);
    for (std::size_t i = 0; i < count; ++i) iov[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    for (;;) {
      ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }

  void Shutdown() override {
    m_shut = true;
    ::shutdown(m_fd, SHUT_RDWR);
  }

  PeerInfo Peer() const override { return m_peer; }

 private:
  int m_fd;
  std::atomic<bool> m_shut{false};
  PeerInfo m_peer;
};

class TcpListener final : public StreamListener {
 public:
  TcpListener(int fd, std::uint16_t port) : m_fd(fd), m_port(port) {}
  ~TcpListener() override { ::close(m_fd); }

  std::unique_ptr<ByteStream> Accept() override {
    for (;;) {
      const int fd = sockets::AcceptNext(*sockets::BsdCalls(), m_fd, m_closed);
      if (fd >= 0) return std::make_unique<TcpStream>(fd);
      if (m_closed) return nullptr;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Log(LogLevel::kWarning, "accept failed: {}", ErrnoText(errno));
        ::poll(nullptr, 0, 100);
        continue;
      }
      return nullptr;
    }
  }

  void Close() override {
    m_closed = true;
    ::shutdown(m_fd, SHUT_RDWR);
  }

  std::uint16_t LocalPort() const override { return m_port; }

 private:
  int m_fd;
  std::uint16_t m_port;
  std::atomic<bool> m_closed{false};
};

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

std::unique_ptr<addrinfo, AddrInfoDeleter> Resolve(const std::string& address, std::uint16_t port,
                                                   bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  const char* host = address.empty() ? nullptr : address.c_str();
  int rc = getaddrinfo(host, service.c_str(), &hints, &result);
  if (rc != 0) {
    error = "cannot resolve '" + address + "': " + gai_strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<addrinfo, AddrInfoDeleter>(result);
}

// Connects one address within `timeout`; a readable `wakeFd` (-1: none)
// abandons the attempt.
int ConnectOne(const addrinfo* ai, std::chrono::milliseconds timeout, int wakeFd, std::string& error) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) {
    error = "socket: " + ErrnoText(errno);
    return -1;
  }
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    error = "connect: " + ErrnoText(errno);
    ::close(fd);
    return -1;
  }
  if (rc != 0) {
    pollfd pfds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int ready;
    do {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = ::poll(pfds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (pfds[1].revents & POLLIN) != 0) {
      error = "cancelled";
      ::close(fd);
      return -1;
    }
    if (ready == 0) {
      error = "connect: timed out";
      ::close(fd);
      return -1;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (ready < 0 || soError != 0) {
      error = "connect: " + ErrnoText(ready < 0 ? errno : soError);
      ::close(fd);
      return -1;
    }
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

class TcpTransport final : public Transport {
 public:
  std::unique_ptr<ByteStream> Connect(const std::string& address, std::uint16_t port,
                                      std::chrono::milliseconds timeout, std::string& error) override {
    return Open(address, port, timeout, -1, error);
  }

  std::unique_ptr<ByteStream> ConnectCancellable(const std::string& address, std::uint16_t port,
                                                 std::chrono::milliseconds timeout, const ConnectCancel& cancel,
                                                 std::string& error) override {
    if (cancel.IsCancelled()) {
      error = "cancelled";
      return nullptr;
    }
    return Open(address, port, timeout, cancel.WakeDescriptor(), error);
  }

  std::unique_ptr<StreamListener> Listen(const std::string& address, std::uint16_t port,
                                         std::string& error) override {
    auto list = Resolve(address, port, true, error);
    if (!list) return nullptr;
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        error = "socket: " + ErrnoText(errno);
        continue;
      }
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        error = "bind " + address + ":" + std::to_string(port) + ": " + ErrnoText(errno);
        ::close(fd);
        continue;
      }
      if (::listen(fd, 64) != 0) {
        error = "listen: " + ErrnoText(errno);
        ::close(fd);
        continue;
      }
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      std::uint16_t actual = local.ss_family == AF_INET6
                                 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
      return std::make_unique<TcpListener>(fd, actual);
    }
    return nullptr;
  }

 private:
  // One deadline for all resolved addresses.
  static std::unique_ptr<ByteStream> Open(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds timeout, int wakeFd, std::string& error) {
    auto list = Resolve(address, port, false, error);
    if (!list) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "connect: timed out";
        break;
      }
      int fd = ConnectOne(ai, left, wakeFd, error);
      if (fd >= 0) return std::make_unique<TcpStream>(fd);
      if (error == "cancelled") break;
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<Transport> MakeTcpTransport() { return std::make_shared<TcpTransport>(); }

}  // namespace detail

ConnectCancel::ConnectCancel() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectCancel::~ConnectCancel() {
  if (m_fd >= 0) ::close(m_fd);
}

void ConnectCancel::Cancel() {
  if (m_cancelled.exchange(true) || m_fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
}

bool ConnectCancel::IsCancelled() const { return m_cancelled.load(); }

namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, std::shared_ptr<Transport>> transports{{kSocketTypeTcp, detail::MakeTcpTransport()}};
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterTransport(int socketType, std::shared_ptr<Transport> transport) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (transport) {
    registry.transports[socketType] = std::move(transport);
  } else {
    registry.transports.erase(socketType);
  }
}

std::shared_ptr<Transport> FindTransport(int socketType) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.transports.find(socketType);
  return it == registry.transports.end() ? nullptr : it->second;
}

}  // namespace msglink
