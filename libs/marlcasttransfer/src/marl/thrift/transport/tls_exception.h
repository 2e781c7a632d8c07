#pragma once

#include <string>

#include <thrift/transport/TSSLSocket.h>

namespace marl::thrift::transport {

// A TLS failure (handshake, certificate verification, TLS record error) with
// the OpenSSL reason code of its first queued error (ERR_GET_REASON), 0 when
// OpenSSL queued none. Callers that catch the Thrift base type read the code
// with SslReasonCode. Typical codes: 134 certificate verify failed (also an
// identity mismatch), 1040 the peer's handshake-failure alert, 1070 the peer's
// protocol-version alert.
class TlsException : public apache::thrift::transport::TSSLException {
 public:
  TlsException(const std::string& message, int reasonCode)
      : TSSLException(message), m_iReasonCode(reasonCode) {}

  int reasonCode() const noexcept { return m_iReasonCode; }

 private:
  int m_iReasonCode;
};

// The reason code carried by `e`, or 0 when it is not a TlsException.
inline int SslReasonCode(const apache::thrift::transport::TSSLException& e) noexcept {
  const auto* tls = dynamic_cast<const TlsException*>(&e);
  return tls != nullptr ? tls->reasonCode() : 0;
}

}  // namespace marl::thrift::transport
