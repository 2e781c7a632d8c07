#pragma once

#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TVirtualTransport.h>

#include "marl/rpc_client/transport/socket_dpx5_impl.h"

namespace marl::rpc_client {

// Thrift transport over a plain pod tunnel (SocketDPX5Impl of type 0). Serves
// one connection; the destructor closes the tunnel. Reads wait at most the
// read time-out and answer 0 on time-out, interruption or the end of the
// stream, so readAll then throws END_OF_FILE "No more data to read.".
class MySocketTransport : public apache::thrift::transport::TVirtualTransport<MySocketTransport> {
 public:
  explicit MySocketTransport(int port, std::shared_ptr<apache::thrift::TConfiguration> config = nullptr);
  ~MySocketTransport() override;

  bool isOpen() const override;
  bool peek() override { return true; }
  // Throws TTransportException NOT_OPEN "socket(): <error>" when the tunnel
  // cannot be made.
  void open() override;
  void close() override;
  uint32_t read(uint8_t* buf, uint32_t len);
  // Throws NOT_OPEN on a closed transport, UNKNOWN "Called write failed!"
  // when the tunnel takes less than the whole buffer.
  void write(const uint8_t* buf, uint32_t len);

  void SetReadTimeout(int timeoutMs) { m_iReadTimeout = timeoutMs; }
  int GetPort() const { return m_iPort; }
  // Set at construction, never replaced; the interrupter reaches it here.
  const std::shared_ptr<SocketDPX5Impl>& GetSocket() const { return m_pSocket; }

 private:
  int m_iPort;
  int m_iReadTimeout = 0;
  std::shared_ptr<SocketDPX5Impl> m_pSocket;
};

}  // namespace marl::rpc_client
