#include "marl/cast_transfer/network_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "marl/base/log/log_manager.h"
#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer {

namespace {

class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

// 0 when connected, else the errno value (ETIMEDOUT at the deadline).
int Connect(const sockaddr_in& address, int timeoutMs) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.Fd() < 0) return errno;
  if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd entry{socket.Fd(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

void CheckIpv4Text(const std::string& ip) {
  if (!base::net::IsIpv4Text(ip)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "DetectNetworkReachable not an IPv4 address: " + ip);
  }
}

bool ProbeTcpConnect(const std::string& ip, int port, int timeoutMs) {
  CheckIpv4Text(ip);
  int error = EINVAL;
  if (port > 0 && port <= 65535) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = *base::net::ParseIpv4NetworkOrder(ip);
    error = Connect(address, timeoutMs);
  }
  marl::base::log::LogManager::GetCommonLogger("marl.cast_transfer")
      ->Info("DetectNetworkReachable ip:{}, port:{} timeout:{} err:{}", ip, port, timeoutMs, error);
  return error == 0;
}

}  // namespace marl::cast_transfer
