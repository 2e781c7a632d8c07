#pragma once

#include <memory>

namespace marl::base::log {
class Logger;
}

namespace marl::rpc_client {

class DPXSSLSocketTransport;
class MySocketTransport;

// Wakes a transport stuck in a read so that the read fails at once. Called from
// other threads than the blocked one; never throws.
class ITransportInterrupter {
 public:
  virtual ~ITransportInterrupter() = default;
  virtual void interrupt() = 0;
};

// Exactly one target, chosen by the constructor. The interrupter owns only
// its descriptor (closed by the destructor unless 0 or -1); its references to
// transports are weak, so one that outlives its connection does nothing.
class TransportInterrupterImpl final : public ITransportInterrupter {
 public:
  // Write end of a socket pair whose read end a TLS socket watches.
  TransportInterrupterImpl(int fd, int port);
  TransportInterrupterImpl(std::weak_ptr<DPXSSLSocketTransport> transport, int port);
  TransportInterrupterImpl(std::weak_ptr<MySocketTransport> transport, int port);
  ~TransportInterrupterImpl() override;
  TransportInterrupterImpl(const TransportInterrupterImpl&) = delete;
  TransportInterrupterImpl& operator=(const TransportInterrupterImpl&) = delete;

  // Sends one zero byte on the descriptor; interrupts a live TLS tunnel
  // transport; interrupts a live tunnel transport's socket. Failures are logged.
  void interrupt() override;

 private:
  int m_iFd = 0;
  std::weak_ptr<DPXSSLSocketTransport> m_pSslTransport;
  std::weak_ptr<MySocketTransport> m_pSocketTransport;
  int m_iPort = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
