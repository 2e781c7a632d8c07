#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TVirtualTransport.h>

namespace marl::base::log {
class Logger;
}
namespace marl::thrift::transport {
class TlsSocket;
}

namespace marl::rpc_client {

// TLS (the process-wide RPC TLS socket factory) through a pod tunnel. The TLS
// socket works on one end of a local socket pair; a proxy thread moves its
// outgoing bytes, in blocks of at most 1024, to a send thread that feeds the
// tunnel, and hands the tunnel's incoming blocks to the pair. The tunnel's
// receive callback only queues and never blocks the gadget library's thread.
// A tunnel the pod reports broken wakes the TLS read (the zero word on its
// wake-up pair) after the bytes already received. There is no peer address, so the peer's identity is not checked
// against one; its certificate must still chain to an equipment certificate.
//
// Threads: open and close on the owner's thread; one reader and writers as
// the TLS socket allows; interrupt() from any thread.
class DPXSSLSocketTransport : public apache::thrift::transport::TVirtualTransport<DPXSSLSocketTransport> {
 public:
  // Only the port is kept; host and flag are accepted for the callers' sake.
  DPXSSLSocketTransport(const std::string& host, int port, int flag,
                        std::shared_ptr<apache::thrift::TConfiguration> config = nullptr);
  ~DPXSSLSocketTransport() override;  // close()
  DPXSSLSocketTransport(const DPXSSLSocketTransport&) = delete;
  DPXSSLSocketTransport& operator=(const DPXSSLSocketTransport&) = delete;

  bool isOpen() const override;
  bool peek() override;
  // Opens the tunnel and starts the threads; the handshake follows on the
  // first read or write. Throws TTransportException NOT_OPEN ("get ssl factory
  // failed", "socketpair failed : ...", "proxy socketpair failed : ...",
  // "create dpx socket failed ") or INTERRUPTED ("socket Interrupt before open
  // ") when interrupt() came before any open. Opening an open transport
  // closes it first.
  void open() override;
  // Joins the threads, closes the tunnel and the TLS socket; a second call
  // does nothing.
  void close() override;
  // These throw NOT_OPEN "Cannot close base TTransport." when not open.
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  uint32_t readAll(uint8_t* buf, uint32_t len);
  const uint8_t* borrow(uint8_t* buf, uint32_t* len);
  void consume(uint32_t len);

  // Wakes a blocked TLS read and stops the proxy; before the first open it
  // makes every open fail with INTERRUPTED.
  void interrupt();

 private:
  struct DpxTunnelContext;

  std::shared_ptr<marl::thrift::transport::TlsSocket> RequireOpen() const;
  void ProxyLoop(std::shared_ptr<DpxTunnelContext> context);
  void SendLoop(DpxTunnelContext& context);
  bool Notify(int fd, const char* failure);

  int m_iPort;
  int m_iPriority = 0;
  std::shared_ptr<std::thread> m_pProxyThread;
  std::shared_ptr<DpxTunnelContext> m_pTunnel;      // guarded by m_mutex
  std::atomic<bool> m_bClosed{false};
  bool m_bInterrupted = false;                      // guarded by m_mutex
  std::atomic<bool> m_bInterruptBeforeOpen{false};
  mutable std::mutex m_mutex;
  std::shared_ptr<apache::thrift::TConfiguration> m_config;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
