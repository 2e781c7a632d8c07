#include "beamora/testing/thrift/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace beamora::testing::thrift {

using ::apache::thrift::transport::TSocket;

namespace {

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::shared_ptr<TSocket> Wrap(int fd, std::chrono::milliseconds ioTimeout) {
  auto socket = std::make_shared<TSocket>(fd);
  const int ms = static_cast<int>(ioTimeout.count());
  socket->setRecvTimeout(ms);
  socket->setSendTimeout(ms);
  return socket;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    ThrowErrno("socket");
  }
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 4) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(m_fd);
    throw std::system_error(error, std::generic_category(), "loopback listener");
  }
  m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(m_fd); }

std::shared_ptr<TSocket> LoopbackListener::Accept(std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds ioTimeout) {
  pollfd entry{m_fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    ThrowErrno("poll");
  }
  if (ready == 0) {
    throw std::runtime_error("no connection on port " + std::to_string(m_port) + " in time");
  }
  const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    ThrowErrno("accept");
  }
  return Wrap(fd, ioTimeout);
}

std::shared_ptr<TSocket> ConnectLoopback(int port, std::chrono::milliseconds ioTimeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ThrowErrno("socket");
  }
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "connect to 127.0.0.1:" + std::to_string(port));
  }
  return Wrap(fd, ioTimeout);
}

SocketPair MakeSocketPair(std::chrono::milliseconds ioTimeout) {
  LoopbackListener listener;
  SocketPair pair;
  pair.client = ConnectLoopback(listener.port(), ioTimeout);
  pair.server = listener.Accept(ioTimeout, ioTimeout);
  return pair;
}

void ShutdownSocket(TSocket& socket) { ::shutdown(socket.getSocketFD(), SHUT_RDWR); }

}  // namespace beamora::testing::thrift
