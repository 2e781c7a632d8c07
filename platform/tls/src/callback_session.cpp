/*
 * Runs a client TLS session in OpenSSL over two callbacks by wrapping them in a custom BIO.
 * Handshake, Read and Write call into OpenSSL, which calls IoRead and IoWrite, which in turn call
 * the owner's callbacks on the same thread. A transport with nothing to read travels back up as a
 * retry flag and comes out as kWantMore or kWouldBlock.
 */
#include "beamora/tls/callback_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "beamora/tls/tls_setup.h"

namespace beamora::tls {
namespace {

const CallbackSession::Io& IoOf(BIO* bio) { return *static_cast<const CallbackSession::Io*>(BIO_get_data(bio)); }

int IoWrite(BIO* bio, const char* data, int size) {
  // A retry flag left from an earlier call would make a real failure look like a mere wait.
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  return IoOf(bio).writeAll(data, static_cast<std::size_t>(size)) ? size : -1;
}

int IoRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  const long got = IoOf(bio).read(buffer, static_cast<std::size_t>(size));
  // The retry flag is what separates "nothing yet" from an error, as both return -1.
  if (got == CallbackSession::kWouldBlock) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return got < 0 ? -1 : static_cast<int>(got);
}

long IoCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  // OpenSSL flushes during the handshake and takes a zero answer as failure. There is nothing to
  // flush, since writeAll has already passed on the whole buffer.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int IoCreate(BIO* bio) {
  // OpenSSL refuses to read or write a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* IoMethod() {
  // Built once, on first use, and shared by all sessions for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "callback transport");
    BIO_meth_set_write(m, IoWrite);
    BIO_meth_set_read(m, IoRead);
    BIO_meth_set_ctrl(m, IoCtrl);
    BIO_meth_set_create(m, IoCreate);
    return m;
  }();
  return method;
}

}  // namespace

std::unique_ptr<CallbackSession> CallbackSession::Create(SSL_CTX* ctx, Io io, const std::string& peerAddress,
                                                         std::string& error) {
  std::unique_ptr<CallbackSession> session(new CallbackSession());
  session->m_io = std::move(io);
  ERR_clear_error();
  session->m_ssl = SSL_new(ctx);
  BIO* bio = session->m_ssl ? BIO_new(IoMethod()) : nullptr;
  if (bio == nullptr) {
    error = DrainErrors();
    return nullptr;
  }
  // The BIO keeps a bare pointer into the session, which works because the session lives on the
  // heap and cannot be copied or moved.
  BIO_set_data(bio, &session->m_io);
  // One BIO serves both directions and from here on belongs to the SSL object.
  SSL_set_bio(session->m_ssl, bio, bio);
  SSL_set_connect_state(session->m_ssl);
  if (!peerAddress.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->m_ssl), peerAddress.c_str());
  return session;
}

CallbackSession::~CallbackSession() {
  if (m_ssl) SSL_free(m_ssl);  // frees the BIO
}

CallbackSession::Step CallbackSession::Handshake() {
  // SSL_get_error also looks at the thread's error queue, so an old entry could turn a wait into a
  // failure.
  ERR_clear_error();
  const int result = SSL_connect(m_ssl);
  if (result == 1) return Step::kDone;
  const int reason = SSL_get_error(m_ssl, result);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return Step::kWantMore;
  m_lastError = DrainErrors();
  return Step::kFailed;
}

std::string CallbackSession::VerifyFailure() const { return tls::VerifyFailure(m_ssl); }

bool CallbackSession::Write(const void* data, std::size_t size) {
  std::size_t written = 0;
  return SSL_write_ex(m_ssl, data, size, &written) == 1 && written == size;
}

long CallbackSession::Read(void* buffer, std::size_t size) {
  ERR_clear_error();
  const int got = SSL_read(m_ssl, buffer, static_cast<int>(size));
  if (got > 0) return got;
  const int reason = SSL_get_error(m_ssl, got);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return kWouldBlock;
  // The peer ended the session with a TLS close notice; a transport that merely stops is reported
  // as -1.
  if (reason == SSL_ERROR_ZERO_RETURN) return 0;
  m_lastError = DrainErrors();
  return -1;
}

bool CallbackSession::Pending() const { return SSL_pending(m_ssl) > 0; }

}  // namespace beamora::tls
