#include "marl/thrift/transport/tls_socket_factory.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "marl/thrift/transport/tls_exception.h"

namespace marl::thrift::transport {
namespace {

std::string ErrorText(int* reason) {
  std::string text;
  *reason = 0;
  while (unsigned long code = ERR_get_error()) {
    if (*reason == 0) *reason = ERR_GET_REASON(code);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

}  // namespace

TlsSocketFactory::TlsSocketFactory() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, 0) != 1) {
    int reason = 0;
    std::string text = ErrorText(&reason);
    SSL_CTX_free(ctx);
    throw TlsException("SSL_CTX_new: " + text, reason);
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  m_ctx.reset(ctx, SSL_CTX_free);
}

void TlsSocketFactory::loadTrustedCertificatesContent(const std::string& pem) {
  ERR_clear_error();
  X509_STORE* store = SSL_CTX_get_cert_store(m_ctx.get());
  int added = 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
      if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  BIO_free(bio);
  if (added == 0) {
    int reason = 0;
    std::string text = ErrorText(&reason);
    throw TlsException("loadTrustedCertificatesContent: read PEM_X509_INFO_read_bio failed" +
                           (text.empty() ? std::string() : ": " + text),
                       reason);
  }
  ERR_clear_error();
}

std::shared_ptr<TlsSocket> TlsSocketFactory::createSocket(const std::string& host, int port,
                                                          std::shared_ptr<int> interruptListener) {
  return std::make_shared<TlsSocket>(m_ctx, host, port, std::move(interruptListener), m_config);
}

std::shared_ptr<TlsSocket> TlsSocketFactory::createSocket(int fd, std::shared_ptr<int> interruptListener) {
  return std::make_shared<TlsSocket>(m_ctx, fd, std::move(interruptListener), m_config);
}

}  // namespace marl::thrift::transport
