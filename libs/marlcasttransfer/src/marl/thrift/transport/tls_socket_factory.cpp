/*
 * Builds one client TLS context in the constructor and shares it with each socket made afterwards,
 * so certificates added through the factory go into the store those sockets verify against.
 * OpenSSL failures surface as TlsException with its text and reason code.
 */
#include "marl/thrift/transport/tls_socket_factory.h"

#include <openssl/ssl.h>

#include "beamora/tls/tls_setup.h"
#include "marl/thrift/transport/tls_exception.h"

namespace marl::thrift::transport {

namespace tls = beamora::tls;

TlsSocketFactory::TlsSocketFactory() {
  std::string text;
  int reason = 0;
  tls::ContextPtr ctx = tls::NewContext(false, tls::MinVersion::kTls13, text, &reason);
  // A maximum version of 0 means the highest one the library supports. If only this call fails,
  // NewContext has left no error text, so it is drained from OpenSSL's queue below.
  if (!ctx || SSL_CTX_set_max_proto_version(ctx.get(), 0) != 1) {
    if (ctx) text = tls::DrainErrors(&reason);
    throw TlsException("SSL_CTX_new: " + text, reason);
  }
  // With these modes SSL_write may return after part of the data, and a retry may pass the same
  // bytes from another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  tls::ApplyVerifyPolicy(ctx.get(), {true, true, false, true}, false);
  m_ctx.reset(ctx.release(), SSL_CTX_free);
}

void TlsSocketFactory::loadTrustedCertificatesContent(const std::string& pem) {
  const tls::Result added = tls::AddTrustAnchors(m_ctx.get(), pem, true);
  if (!added) {
    throw TlsException("loadTrustedCertificatesContent: read PEM_X509_INFO_read_bio failed" +
                           (added.detail.empty() ? std::string() : ": " + added.detail),
                       added.reason);
  }
}

std::shared_ptr<TlsSocket> TlsSocketFactory::createSocket(const std::string& host, int port,
                                                          std::shared_ptr<int> interruptListener) {
  return std::make_shared<TlsSocket>(m_ctx, host, port, std::move(interruptListener), m_config);
}

std::shared_ptr<TlsSocket> TlsSocketFactory::createSocket(int fd, std::shared_ptr<int> interruptListener) {
  return std::make_shared<TlsSocket>(m_ctx, fd, std::move(interruptListener), m_config);
}

}  // namespace marl::thrift::transport
