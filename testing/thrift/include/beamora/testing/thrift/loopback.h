#pragma once

#include <chrono>
#include <memory>

#include <thrift/transport/TSocket.h>

namespace beamora::testing::thrift {

// A listening TCP socket on 127.0.0.1 with a port the kernel chose. Sockets
// are close-on-exec, so that peer processes started meanwhile hold no copy.
class LoopbackListener {
 public:
  LoopbackListener();  // throws std::system_error
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return m_port; }

  // Waits at most `timeout` for one connection and returns it as an open
  // socket whose reads and writes give up after `ioTimeout`. Throws
  // std::runtime_error on time-out.
  std::shared_ptr<::apache::thrift::transport::TSocket> Accept(std::chrono::milliseconds timeout,
                                                               std::chrono::milliseconds ioTimeout);

 private:
  int m_fd = -1;
  int m_port = 0;
};

// An open socket connected to 127.0.0.1:port, reads and writes bounded by
// ioTimeout. Throws std::system_error when the connection fails.
std::shared_ptr<::apache::thrift::transport::TSocket> ConnectLoopback(int port, std::chrono::milliseconds ioTimeout);

// Both ends of one loopback TCP connection.
struct SocketPair {
  std::shared_ptr<::apache::thrift::transport::TSocket> client;
  std::shared_ptr<::apache::thrift::transport::TSocket> server;
};
SocketPair MakeSocketPair(std::chrono::milliseconds ioTimeout);

// Shuts both directions of the socket down without closing it: a thread
// blocked reading it sees the end of the stream. Safe from any thread.
void ShutdownSocket(::apache::thrift::transport::TSocket& socket);

}  // namespace beamora::testing::thrift
