#pragma once
// A TCP or UDP echo peer on 127.0.0.1 for the tunnel tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ruzeridir_test {

// A TCP or UDP echo server on 127.0.0.1, every connection served alone.
class Echo {
 public:
  explicit Echo(bool udp) : m_udp(udp) {
    m_fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (!udp) ::listen(m_fd, 8);
    m_thread = std::thread([this] { Serve(); });
  }
  ~Echo() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_clients) t.join();
    ::close(m_fd);
  }
  uint16_t port() const { return m_port; }
  int Accepted() const { return m_accepted; }

 private:
  void Serve() {
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (m_udp) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) ::sendto(m_fd, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        continue;
      }
      const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++m_accepted;
      m_clients.emplace_back([this, c] {
        std::vector<uint8_t> b(65536);
        while (!m_stop) {
          pollfd q{c, POLLIN, 0};
          if (::poll(&q, 1, 50) <= 0) continue;
          const ssize_t n = ::recv(c, b.data(), b.size(), 0);
          if (n <= 0) break;
          size_t at = 0;
          while (at < static_cast<size_t>(n)) {
            const ssize_t w = ::send(c, b.data() + at, static_cast<size_t>(n) - at, MSG_NOSIGNAL);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
          }
        }
        ::close(c);
      });
    }
  }
  bool m_udp;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
  std::vector<std::thread> m_clients;
};

}  // namespace ruzeridir_test
