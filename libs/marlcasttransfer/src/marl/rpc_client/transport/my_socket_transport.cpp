#include "marl/rpc_client/transport/my_socket_transport.h"

#include <cerrno>
#include <limits>

#include <thrift/transport/TTransportException.h>

namespace marl::rpc_client {

using apache::thrift::transport::TTransportException;

MySocketTransport::MySocketTransport(int port, std::shared_ptr<apache::thrift::TConfiguration> config)
    : TVirtualTransport(config), m_iPort(port), m_pSocket(std::make_shared<SocketDPX5Impl>(0)) {}

MySocketTransport::~MySocketTransport() {
  if (m_pSocket) m_pSocket->Close();
}

bool MySocketTransport::isOpen() const { return m_pSocket && m_pSocket->IsOpen(); }

void MySocketTransport::open() {
  if (!m_pSocket) return;
  if (!m_pSocket->Open()) {
    throw TTransportException(TTransportException::NOT_OPEN, "socket()", errno);
  }
}

void MySocketTransport::close() {
  if (m_pSocket) m_pSocket->Close();
}

uint32_t MySocketTransport::read(uint8_t* buf, uint32_t len) {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, "Called read on non-open socket");
  const auto length = static_cast<int32_t>(std::min<uint32_t>(len, std::numeric_limits<int32_t>::max()));
  const int32_t n = m_pSocket->Read(buf, length, m_iReadTimeout);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

void MySocketTransport::write(const uint8_t* buf, uint32_t len) {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, "Called write on non-open socket");
  uint32_t done = 0;
  // The tunnel takes one block per call; blocks beyond 2 GiB would not fit its length.
  do {
    const auto chunk = static_cast<int32_t>(std::min<uint32_t>(len - done, std::numeric_limits<int32_t>::max()));
    if (m_pSocket->Write(buf + done, chunk) != chunk) {
      throw TTransportException(TTransportException::UNKNOWN, "Called write failed!");
    }
    done += static_cast<uint32_t>(chunk);
  } while (done < len);
}

}  // namespace marl::rpc_client
