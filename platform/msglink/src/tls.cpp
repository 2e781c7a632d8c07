#include "tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <vector>

#include "beamora/tls/tls_setup.h"
#include "log_internal.h"

namespace msglink::detail {
namespace {

namespace tls = beamora::tls;

std::string OpenSslErrors(std::string text = tls::DrainErrors()) {
  return text.empty() ? "unknown OpenSSL error" : text;
}

bool UseIdentity(SSL_CTX* ctx, const TlsOptions& options, std::string& error) {
  std::string certText, keyText;
  if (!tls::ReadPem({options.certificatePem, options.certificateFile}, certText, error)) return false;
  if (!tls::ReadPem({options.privateKeyPem, options.privateKeyFile}, keyText, error)) return false;
  if (certText.empty() && keyText.empty()) return true;
  if (certText.empty() || keyText.empty()) {
    error = "identity needs both a certificate and a private key";
    return false;
  }
  const tls::Result used = tls::UseIdentity(ctx, certText, keyText, options.privateKeyPassword);
  switch (used.failure) {
    case tls::Failure::kNone: return true;
    case tls::Failure::kCertificate: error = "certificate does not load: "; break;
    case tls::Failure::kChain: error = "certificate chain does not load: "; break;
    case tls::Failure::kKey: error = "private key does not load (wrong pass phrase?): "; break;
    default: error = "private key does not match the certificate: "; break;
  }
  error += OpenSslErrors(used.detail);
  return false;
}

bool UseTrustAnchors(SSL_CTX* ctx, const TlsOptions& options, bool& any, std::string& error) {
  std::string text;
  if (!tls::ReadPem({options.trustAnchorsPem, options.trustAnchorsFile}, text, error)) return false;
  any = !text.empty();
  if (!any) return true;
  const tls::Result added = tls::AddTrustAnchors(ctx, text, false);
  if (added) return true;
  error = added.detail.empty() ? "trust anchors contain no certificate" : "trust anchors do not load: " + added.detail;
  return false;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Create(const TlsOptions& options, bool server, std::string& error) {
  std::shared_ptr<TlsContext> context(new TlsContext());
  context->m_server = server;
  context->m_expectedPeerName = server ? std::string() : options.expectedPeerName;
  std::string failure;
  SSL_CTX* ctx = tls::NewContext(server, tls::MinVersion::kTls12, failure).release();
  if (ctx == nullptr) {
    error = "SSL_CTX_new: " + OpenSslErrors(failure);
    return nullptr;
  }
  context->m_ctx = ctx;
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
      tls::ApplyVerifyPolicy(ctx, {true, true, false, false}, anyAnchor);
    }
  } else {
    // Without anchors the system's store; a store that cannot be set leaves
    // nothing trusted, which the handshake reports.
    tls::ApplyVerifyPolicy(ctx, {options.verifyPeer, false, true, false}, anyAnchor);
    ERR_clear_error();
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
    tls::ExpectPeerName(session->m_ssl, context.ExpectedPeerName());
  }
  return session;
}

TlsSession::~TlsSession() {
  if (m_ssl) SSL_free(m_ssl);  // frees both BIOs
}

void TlsSession::Drain(std::string& out) {
  // Straight from the BIO into `out`, no bounce buffer.
  for (std::size_t pending; (pending = BIO_ctrl_pending(m_out)) > 0;) {
    const std::size_t old = out.size();
    out.resize(old + pending);
    const int n = BIO_read(m_out, out.data() + old, static_cast<int>(pending));
    out.resize(old + static_cast<std::size_t>(std::max(n, 0)));
    if (n <= 0) break;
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
    const std::string rejected = tls::VerifyFailure(m_ssl);
    if (!rejected.empty()) {
      error = "peer certificate rejected: " + rejected;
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

int TlsSession::Decrypt(const char* data, std::size_t length, std::vector<char>& plain, std::size_t& end,
                        std::string& out) {
  ERR_clear_error();
  if (length > 0) BIO_write(m_in, data, static_cast<int>(length));
  constexpr std::size_t kRecord = 16384;
  int result = 1;
  for (;;) {
    if (plain.size() - end < kRecord) plain.resize(end + 4 * kRecord);
    int n = SSL_read(m_ssl, plain.data() + end, static_cast<int>(plain.size() - end));
    if (n > 0) {
      end += static_cast<std::size_t>(n);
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
