#include "tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "log_internal.h"

namespace msglink::detail {
namespace {

std::string OpenSslErrors() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

bool LoadText(const std::string& pem, const std::string& file, std::string& out, std::string& error) {
  if (!pem.empty()) {
    out = pem;
    return true;
  }
  if (file.empty()) {
    out.clear();
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool UseIdentity(SSL_CTX* ctx, const TlsOptions& options, std::string& error) {
  std::string certText, keyText;
  if (!LoadText(options.certificatePem, options.certificateFile, certText, error)) return false;
  if (!LoadText(options.privateKeyPem, options.privateKeyFile, keyText, error)) return false;
  if (certText.empty() && keyText.empty()) return true;
  if (certText.empty() || keyText.empty()) {
    error = "identity needs both a certificate and a private key";
    return false;
  }
  auto certBio = MemoryBio(certText);
  X509* leaf = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
  if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf) != 1) {
    if (leaf) X509_free(leaf);
    error = "certificate does not load: " + OpenSslErrors();
    return false;
  }
  X509_free(leaf);
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      error = "certificate chain does not load: " + OpenSslErrors();
      return false;
    }
  }
  ERR_clear_error();  // end of the PEM stream
  auto keyBio = MemoryBio(keyText);
  // With no callback, OpenSSL takes the user pointer as the pass phrase.
  std::string password = options.privateKeyPassword;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, password.data());
  OPENSSL_cleanse(password.data(), password.size());
  if (key == nullptr) {
    error = "private key does not load (wrong pass phrase?): " + OpenSslErrors();
    return false;
  }
  int used = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    error = "private key does not match the certificate: " + OpenSslErrors();
    return false;
  }
  return true;
}

bool UseTrustAnchors(SSL_CTX* ctx, const TlsOptions& options, bool& any, std::string& error) {
  std::string text;
  if (!LoadText(options.trustAnchorsPem, options.trustAnchorsFile, text, error)) return false;
  any = !text.empty();
  if (!any) return true;
  auto bio = MemoryBio(text);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) {
    error = "trust anchors do not load: " + OpenSslErrors();
    return false;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  if (added == 0) {
    error = "trust anchors contain no certificate";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Create(const TlsOptions& options, bool server, std::string& error) {
  std::shared_ptr<TlsContext> context(new TlsContext());
  context->m_server = server;
  context->m_expectedPeerName = server ? std::string() : options.expectedPeerName;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    error = "SSL_CTX_new: " + OpenSslErrors();
    return nullptr;
  }
  context->m_ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (server) SSL_CTX_set_num_tickets(ctx, 0);
  if (!UseIdentity(ctx, options, error)) return nullptr;
  if (server && SSL_CTX_get0_certificate(ctx) == nullptr) {
    error = "a TLS server needs a certificate and a private key";
    return nullptr;
  }
  bool anyAnchor = false;
  if (!UseTrustAnchors(ctx, options, anyAnchor, error)) return nullptr;
  if (server) {
    if (options.requireClientCertificate) {
      if (!anyAnchor) {
        error = "client certificates can only be required with trust anchors";
        return nullptr;
      }
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  } else if (options.verifyPeer) {
    if (!anyAnchor) SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

TlsContext::~TlsContext() {
  if (m_ctx) SSL_CTX_free(m_ctx);
}

std::unique_ptr<TlsSession> TlsSession::Create(const TlsContext& context, std::string& error) {
  std::unique_ptr<TlsSession> session(new TlsSession());
  ERR_clear_error();
  session->m_ssl = SSL_new(context.Get());
  session->m_in = BIO_new(BIO_s_mem());
  session->m_out = BIO_new(BIO_s_mem());
  if (!session->m_ssl || !session->m_in || !session->m_out) {
    // Not attached to the SSL object yet, so not freed with it.
    if (session->m_in) BIO_free(session->m_in);
    if (session->m_out) BIO_free(session->m_out);
    session->m_in = session->m_out = nullptr;
    error = "SSL_new: " + OpenSslErrors();
    return nullptr;
  }
  BIO_set_mem_eof_return(session->m_in, -1);
  SSL_set_bio(session->m_ssl, session->m_in, session->m_out);
  if (context.IsServer()) {
    SSL_set_accept_state(session->m_ssl);
  } else {
    SSL_set_connect_state(session->m_ssl);
    const std::string& name = context.ExpectedPeerName();
    if (!name.empty()) {
      unsigned char ip[16];
      bool isIp = inet_pton(AF_INET, name.c_str(), ip) == 1 || inet_pton(AF_INET6, name.c_str(), ip) == 1;
      if (isIp) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->m_ssl), name.c_str());
      } else {
        SSL_set1_host(session->m_ssl, name.c_str());
        SSL_set_tlsext_host_name(session->m_ssl, name.c_str());
      }
    }
  }
  return session;
}

TlsSession::~TlsSession() {
  if (m_ssl) SSL_free(m_ssl);  // frees both BIOs
}

void TlsSession::Drain(std::string& out) {
  char buffer[16384];
  while (BIO_ctrl_pending(m_out) > 0) {
    int n = BIO_read(m_out, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool TlsSession::Handshake(ByteStream& stream, std::string& error) {
  std::vector<char> buffer(16384);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_do_handshake(m_ssl);
    std::string out;
    Drain(out);
    if (!out.empty() && !stream.WriteAll(out.data(), out.size())) {
      error = "connection lost during the TLS handshake";
      return false;
    }
    if (rc == 1) return true;
    int code = SSL_get_error(m_ssl, rc);
    if (code == SSL_ERROR_WANT_READ) {
      long n = stream.Read(buffer.data(), buffer.size());
      if (n <= 0) {
        error = "connection closed during the TLS handshake";
        return false;
      }
      BIO_write(m_in, buffer.data(), static_cast<int>(n));
      continue;
    }
    long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
      error = std::string("peer certificate rejected: ") + X509_verify_cert_error_string(verify);
    } else {
      error = "TLS handshake failed: " + OpenSslErrors();
    }
    return false;
  }
}

bool TlsSession::Encrypt(const char* data, std::size_t length, std::string& out) {
  ERR_clear_error();
  while (length > 0) {
    int chunk = static_cast<int>(std::min<std::size_t>(length, 1 << 30));
    int n = SSL_write(m_ssl, data, chunk);
    if (n <= 0) {
      Log(LogLevel::kWarning, "TLS write failed: {}", OpenSslErrors());
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  Drain(out);
  return true;
}

int TlsSession::Decrypt(const char* data, std::size_t length, std::string& plain, std::string& out) {
  ERR_clear_error();
  if (length > 0) BIO_write(m_in, data, static_cast<int>(length));
  char buffer[16384];
  int result = 1;
  for (;;) {
    int n = SSL_read(m_ssl, buffer, sizeof buffer);
    if (n > 0) {
      plain.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    int code = SSL_get_error(m_ssl, n);
    if (code == SSL_ERROR_WANT_READ) break;
    if (code == SSL_ERROR_ZERO_RETURN) {
      result = 0;
    } else {
      m_lastError = OpenSslErrors();
      Log(LogLevel::kWarning, "TLS read failed: {}", m_lastError);
      result = -1;
    }
    break;
  }
  Drain(out);
  return result;
}

void TlsSession::Close(std::string& out) {
  ERR_clear_error();
  SSL_shutdown(m_ssl);
  ERR_clear_error();
  Drain(out);
}

}  // namespace msglink::detail
