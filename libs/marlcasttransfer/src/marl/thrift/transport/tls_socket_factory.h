#pragma once

#include <memory>
#include <string>

#include <thrift/TConfiguration.h>

#include "marl/thrift/transport/tls_socket.h"

namespace marl::thrift::transport {

// Makes client TLS sockets sharing one TLS context: TLS 1.3 only, the peer
// must present a certificate that chains to one of the trusted certificates
// (each one a trust anchor, also when it is not self-signed); no certificate of
// our own is presented. The trust store starts empty, so that until
// certificates are loaded every handshake fails verification (reason 134).
// Thread-safe once configured; load certificates before making sockets.
class TlsSocketFactory {
 public:
  TlsSocketFactory();  // throws TlsException when OpenSSL cannot make the context
  TlsSocketFactory(const TlsSocketFactory&) = delete;
  TlsSocketFactory& operator=(const TlsSocketFactory&) = delete;

  // Adds every certificate and revocation list of the PEM text to the trust
  // store. Throws TlsException "loadTrustedCertificatesContent: read
  // PEM_X509_INFO_read_bio failed" (with OpenSSL's text) when it adds none.
  void loadTrustedCertificatesContent(const std::string& pem);

  // Size limits handed to every socket made from now on.
  void setConfiguration(std::shared_ptr<apache::thrift::TConfiguration> config) { m_config = std::move(config); }

  // A socket to host:port (not connected yet), checking the peer's identity
  // against `host`.
  std::shared_ptr<TlsSocket> createSocket(const std::string& host, int port,
                                          std::shared_ptr<int> interruptListener);
  // A socket over a connected stream descriptor, which it takes over; no
  // identity check (there is no address to check against).
  std::shared_ptr<TlsSocket> createSocket(int fd, std::shared_ptr<int> interruptListener);

 private:
  std::shared_ptr<SSL_CTX> m_ctx;
  std::shared_ptr<apache::thrift::TConfiguration> m_config;
};

}  // namespace marl::thrift::transport
