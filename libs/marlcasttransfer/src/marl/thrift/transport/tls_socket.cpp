/*
 * A client-side TLS transport for Thrift over a non-blocking socket. open() makes only the TCP
 * connection; the first read, peek, write or flush runs the handshake, which checks the chain and
 * the peer's identity. Each OpenSSL call runs briefly under m_sslMutex, and when it wants more I/O
 * the lock is dropped and Wait() polls until the socket is ready, the deadline passes, an
 * interrupt arrives or the socket closes. Readers and writers have separate outer locks, so one
 * can proceed while the other waits. close() wakes them and frees the connection once they have
 * left.
 */
#include "marl/thrift/transport/tls_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <thrift/transport/TTransportException.h>

#include "marl/base/log/log_manager.h"
#include "marl/thrift/transport/tls_exception.h"

namespace marl::thrift::transport {
namespace {

using apache::thrift::transport::TTransportException;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogTag = "marl.thrift.TlsSocket";

// A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL) and reports
// the end of the stream through BIO_CTRL_EOF, so that OpenSSL can tell a
// truncated stream from a closed one.
struct BioState {
  // Borrowed: FreeConnection closes the descriptor, not the BIO.
  int fd;
  bool eof;
};

// With the retry flag set, SSL_get_error reports WANT_WRITE and the caller polls. Without it the 0
// counts as a real failure and errno tells the cause.
int BioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(state->fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

int BioRead(BIO* bio, char* data, size_t length, size_t* readBytes) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(state->fd, data, length, 0);
    if (n > 0) {
      *readBytes = static_cast<size_t>(n);
      return 1;
    }
    if (n == 0) {
      // No retry flag is set here, so OpenSSL asks through BioCtrl whether the stream has ended.
      state->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return 0;
  }
}

// Flush has to report success although nothing is buffered, because OpenSSL flushes the BIO during
// the handshake and takes another answer as failure. The state is null until Handshake attaches
// it.
long BioCtrl(BIO* bio, int command, long, void*) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return state != nullptr && state->eof ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  // A BIO that isn't marked as initialised refuses reads and writes.
  BIO_set_init(bio, 1);
  return 1;
}

// Runs when SSL_free releases the BIO. It deletes the state but leaves the descriptor open.
int BioDestroy(BIO* bio) {
  delete static_cast<BioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  // Built once, on first use; every connection shares the method table.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "marl socket");
    BIO_meth_set_write_ex(m, BioWrite);
    BIO_meth_set_read_ex(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

// Index of the expected peer identity (a const std::string*) in SSL ex-data.
int IdentityIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// Takes the first common name of the subject, or returns an empty string when there is none or it
// can't be converted. OpenSSL allocates the UTF-8 copy, so it must be freed with OPENSSL_free.
std::string CommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

bool CertificateNames(X509* cert, const std::string& host) {
  if (IsIpLiteral(host)) {
    return X509_check_ip_asc(cert, host.c_str(), 0) == 1 || CommonName(cert) == host;
  }
  // Names: DNS entries of the subject alternative name, the common name when
  // there are none; wildcards only as the whole leftmost label.
  return X509_check_host(cert, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Chain verification first; then, for the peer's own certificate, its
// identity. A mismatch fails the handshake like any verification error.
int VerifyCallback(int preverified, X509_STORE_CTX* store) {
  // Returning 0 keeps the error OpenSSL has already recorded for the chain.
  if (preverified != 1) return 0;
  // Depth 0 is the peer's own certificate. Issuers sit at higher depths and aren't compared with
  // the host.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* expected = ssl != nullptr ? static_cast<const std::string*>(SSL_get_ex_data(ssl, IdentityIndex())) : nullptr;
  // Handshake stores no name when the identity check is off or the host is empty; the chain alone
  // decides then.
  if (expected == nullptr) return 1;
  if (CertificateNames(X509_STORE_CTX_get_current_cert(store), *expected)) return 1;
  // Recording the mismatch lets Handshake read it back with SSL_get_verify_result and name it in
  // the exception.
  X509_STORE_CTX_set_error(store, IsIpLiteral(*expected) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// Digest bytes 0x0A and 0xFF would print as "SHA-256 0A:FF". The result is empty if the digest
// fails.
std::string Fingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
  std::string text = "SHA-256 ";
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) text += ":";
    text += fmt::format("{:02X}", digest[i]);
  }
  return text;
}

// OpenSSL's error queue of this thread, drained: the reason of the first entry
// and the texts of all.
struct SslErrors {
  int reason = 0;
  std::string text;
};

// Call it after SSL_get_error, which itself looks at this queue. Emptying the queue also keeps old
// entries from distorting the result of the next call.
SslErrors DrainErrors() {
  SslErrors errors;
  while (unsigned long code = ERR_get_error()) {
    if (errors.reason == 0) errors.reason = ERR_GET_REASON(code);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!errors.text.empty()) errors.text += "; ";
    errors.text += buffer;
  }
  return errors;
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// The outcome of one OpenSSL call, read right after it under the same lock.
struct TlsSocket::SslCall {
  int error = SSL_ERROR_NONE;
  int sysErrno = 0;
  SslErrors errors;
};

TlsSocket::TlsSocket(std::shared_ptr<SSL_CTX> ctx, std::string host, int port,
                     std::shared_ptr<int> interruptListener, std::shared_ptr<apache::thrift::TConfiguration> config)
    : TVirtualTransport(config),
      m_ctx(std::move(ctx)),
      m_strHost(std::move(host)),
      m_iPort(port),
      m_interruptListener(std::move(interruptListener)),
      m_logger(marl::base::log::LogManager::GetCommonLogger(kLogTag)) {}

// Takes over a descriptor that is already connected: FreeConnection closes it, and open() does
// nothing. There is no host name, so no server name is sent and the identity isn't checked, though
// the chain still is.
TlsSocket::TlsSocket(std::shared_ptr<SSL_CTX> ctx, int fd, std::shared_ptr<int> interruptListener,
                     std::shared_ptr<apache::thrift::TConfiguration> config)
    : TVirtualTransport(config),
      m_ctx(std::move(ctx)),
      m_interruptListener(std::move(interruptListener)),
      m_fd(fd),
      m_bDescriptor(true),
      m_bCheckIdentity(false),
      m_logger(marl::base::log::LogManager::GetCommonLogger(kLogTag)) {
  // A blocking recv would hold m_sslMutex while it waits and ignore the deadlines, so the
  // descriptor must be non-blocking.
  if (fd >= 0) SetNonBlocking(fd);
}

// Skips the close_notify that close() attempts. No other thread may still be using the object.
TlsSocket::~TlsSocket() { FreeConnection(); }

// The acquire load pairs with the release store in Handshake, so once the flag is seen the
// fingerprint is completely written.
std::string TlsSocket::getPeerFingerprint() const {
  return m_bHandshakeDone.load(std::memory_order_acquire) ? m_strFingerprint : std::string();
}

bool TlsSocket::isOpen() const { return m_fd.load() >= 0 && !m_bClosing.load(); }

const std::string TlsSocket::getOrigin() const {
  if (m_strHost.empty()) return "Unknown";
  return fmt::format("{}:{}", m_strHost, m_iPort);
}

// Zero or a negative value means no limit. The result is a point in time, not a duration, so
// repeated waits within one call share a single allowance: 1500 ms stays 1500 ms however often the
// call retries.
TlsSocket::Deadline TlsSocket::DeadlineIn(int ms) {
  if (ms <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Must be called without m_sslMutex, or close() and the opposite direction would be held up for
// the whole wait.
TlsSocket::WaitResult TlsSocket::Wait(short events, const Deadline& deadline) const {
  const int listener = m_interruptListener ? *m_interruptListener : -1;
  for (;;) {
    if (m_bClosing.load()) return WaitResult::kClosed;
    const int fd = m_fd.load();
    if (fd < 0) return WaitResult::kClosed;
    int timeout = -1;
    if (deadline) {
      // Rounds down to whole milliseconds: with 2.7 ms left it polls for 2, and with 0.4 ms left
      // it reports a timeout.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return WaitResult::kTimeout;
      // The cap of 1 << 30 ms, about 12 days, fits poll's int. A longer deadline just goes round
      // the loop again.
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{fd, events, 0}, {listener, POLLIN, 0}};
    const nfds_t count = listener > 0 ? 2 : 1;
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kReady;  // let the next OpenSSL call report it
    }
    // An interrupt wins over data that arrived at the same time. Nothing is read from the
    // listener, so it stays readable for other waiters.
    if (count == 2 && fds[1].revents != 0) return WaitResult::kInterrupted;
    if (m_bClosing.load()) return WaitResult::kClosed;
    // Error and hang-up events count as ready too, and the following socket or OpenSSL call finds
    // out what happened.
    if (ready > 0 && fds[0].revents != 0) return WaitResult::kReady;
  }
}

// Returns normally only for kReady, so callers can pass it the result of Wait() directly and then
// retry.
void TlsSocket::ThrowWait(WaitResult result, const char* what) const {
  switch (result) {
    case WaitResult::kTimeout:
      throw TTransportException(TTransportException::TIMED_OUT, std::string(what) + " timed out");
    case WaitResult::kInterrupted:
      throw TTransportException(TTransportException::INTERRUPTED, "Interrupted");
    case WaitResult::kClosed:
      throw TTransportException(TTransportException::NOT_OPEN, std::string(what) + " on closed socket");
    case WaitResult::kReady:
      break;
  }
}

void TlsSocket::RequireOpen(const char* what) const {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, fmt::format("Called {} on non-open socket", what));
}

void TlsSocket::open() {
  if (m_bDescriptor) return;  // open from the start
  if (m_fd.load() >= 0 && !m_bClosing.load()) return;
  // Clears what a previous connection may have left, so that the next handshake starts with a new
  // SSL object.
  FreeConnection();
  m_bClosing = false;
  m_bHandshakeDone = false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is always a number, so no service lookup is needed. AI_ADDRCONFIG leaves out address
  // families this machine has no address for.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(m_iPort);
  int rc = ::getaddrinfo(m_strHost.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw TTransportException(TTransportException::NOT_OPEN,
                              fmt::format("Could not resolve host for client socket: {}", gai_strerror(rc)));
  }
  // Frees the list on each way out, including the throws below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

  // One deadline covers all addresses: with a 5000 ms timeout, two unresponsive addresses together
  // take 5 seconds, not 10. Name resolution comes before it and isn't counted.
  const Deadline deadline = DeadlineIn(m_iConnTimeoutMs);
  int lastErrno = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      m_fd = fd;
      return;
    }
    if (errno != EINPROGRESS) {
      lastErrno = errno;
      ::close(fd);
      continue;
    }
    // Wait() polls m_fd, so the descriptor has to be stored there first.
    m_fd = fd;
    WaitResult waited = Wait(POLLOUT, deadline);
    if (waited != WaitResult::kReady) {
      m_fd = -1;
      ::close(fd);
      if (waited == WaitResult::kTimeout) {
        throw TTransportException(TTransportException::TIMED_OUT, "connect() timed out");
      }
      ThrowWait(waited, "connect()");
    }
    // Becoming writable only shows that the attempt has ended. SO_ERROR tells whether it
    // succeeded; on an error the next address gets its turn.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return;
    m_fd = -1;
    ::close(fd);
    lastErrno = error;
  }
  // Carries the error of the last address that failed.
  throw TTransportException(TTransportException::NOT_OPEN, "connect() failed", lastErrno);
}

void TlsSocket::close() {
  const int fd = m_fd.load();
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(m_sslMutex);
    // A close_notify can be sent only once the handshake is complete.
    if (m_ssl != nullptr && m_bHandshakeDone.load()) {
      ERR_clear_error();
      SSL_shutdown(m_ssl);  // best effort close_notify; the socket is non-blocking
      ERR_clear_error();
    }
  }
  // Set before the shutdown, so that the threads it wakes see the flag and report a closed socket
  // instead of a TLS error.
  m_bClosing = true;
  ::shutdown(fd, SHUT_RDWR);  // wakes a blocked reader or writer
  // Waits for calls in progress to leave before the SSL object is freed. scoped_lock takes the
  // three locks without risk of deadlock between them.
  std::scoped_lock inFlight(m_handshakeMutex, m_readMutex, m_writeMutex);
  FreeConnection();
}

// Locks m_sslMutex itself, so the caller must not hold it. SSL_free releases the BIO and its state
// too. The exchange leaves -1 behind, which makes a second call harmless.
void TlsSocket::FreeConnection() {
  std::lock_guard<std::mutex> lock(m_sslMutex);
  if (m_ssl != nullptr) {
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  const int fd = m_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// Callers run this on every operation, so the first test avoids the lock once connected. The
// second test catches a thread that waited while another one completed the handshake.
void TlsSocket::Handshake() {
  if (m_bHandshakeDone.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> handshakeLock(m_handshakeMutex);
  if (m_bHandshakeDone.load(std::memory_order_acquire)) return;
  RequireOpen("handshake");
  const Deadline deadline = DeadlineIn(m_iHandshakeTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(m_sslMutex);
    // A handshake that timed out leaves m_ssl in place, and the next call continues it.
    if (m_ssl == nullptr) {
      SSL* ssl = SSL_new(m_ctx.get());
      BIO* bio = ssl != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
      if (bio == nullptr) {
        SSL_free(ssl);
        SslErrors errors = DrainErrors();
        throw TlsException("SSL_new: " + errors.text, errors.reason);
      }
      // The BIO owns this state from here on, and BioDestroy deletes it.
      BIO_set_data(bio, new BioState{m_fd.load(), false});
      // The same BIO serves both directions, and the SSL object takes over its single reference.
      SSL_set_bio(ssl, bio, bio);
      SSL_set_connect_state(ssl);
      SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyCallback);
      // The server name extension carries host names only, so IP literals are left out.
      if (!m_strHost.empty() && !IsIpLiteral(m_strHost)) SSL_set_tlsext_host_name(ssl, m_strHost.c_str());
      // Stores a pointer, not a copy: m_strHost must stay unchanged for as long as m_ssl exists.
      if (m_bCheckIdentity && !m_strHost.empty()) SSL_set_ex_data(ssl, IdentityIndex(), &m_strHost);
      m_ssl = ssl;
    }
  }
  for (;;) {
    SslCall call;
    long verifyResult = X509_V_OK;
    {
      std::lock_guard<std::mutex> lock(m_sslMutex);
      if (m_ssl == nullptr || m_bClosing.load()) ThrowWait(WaitResult::kClosed, "handshake");
      // SSL_get_error considers both the error queue and errno's cause, so leftovers from earlier
      // calls must not be there.
      ERR_clear_error();
      errno = 0;
      int rc = SSL_do_handshake(m_ssl);
      if (rc == 1) {
        X509* peer = SSL_get0_peer_certificate(m_ssl);
        verifyResult = SSL_get_verify_result(m_ssl);
        if (peer == nullptr) throw TlsException("SSL_connect: the peer presented no certificate", 0);
        if (verifyResult != X509_V_OK) {
          throw TlsException(std::string("SSL_get_verify_result(), ") + X509_verify_cert_error_string(verifyResult),
                             SSL_R_CERTIFICATE_VERIFY_FAILED);
        }
        // Must be written before the flag below, because getPeerFingerprint reads it without a
        // lock.
        m_strFingerprint = Fingerprint(peer);
        m_bHandshakeDone.store(true, std::memory_order_release);
        break;
      }
      call.error = SSL_get_error(m_ssl, rc);
      call.sysErrno = errno;
      call.errors = DrainErrors();
      verifyResult = SSL_get_verify_result(m_ssl);
    }
    if (call.error == SSL_ERROR_WANT_READ || call.error == SSL_ERROR_WANT_WRITE) {
      WaitResult waited = Wait(call.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      ThrowWait(waited, "SSL_connect");
      continue;
    }
    // A verification failure is reported ahead of the general handshake text, since it says what
    // was wrong with the certificate. OpenSSL's own reason code is kept if there is one.
    if (verifyResult != X509_V_OK) {
      throw TlsException(std::string("SSL_get_verify_result(), ") + X509_verify_cert_error_string(verifyResult),
                         call.errors.reason != 0 ? call.errors.reason : SSL_R_CERTIFICATE_VERIFY_FAILED);
    }
    // The connection broke without a TLS reason, so this is an ordinary transport error carrying
    // errno.
    if (call.error == SSL_ERROR_SYSCALL && call.errors.reason == 0) {
      throw TTransportException(TTransportException::NOT_OPEN, "SSL_connect: connection lost", call.sysErrno);
    }
    throw TlsException("SSL_connect: " + (call.errors.text.empty() ? std::string("handshake failed") : call.errors.text),
                       call.errors.reason);
  }
  m_logger->Info("tls connected {}, peer certificate {}", getOrigin(), m_strFingerprint);
}

// Blocks until some data arrives and may return less than len: a 10-byte record read with len 4096
// gives 10. With a non-zero len, 0 means the end of the stream.
uint32_t TlsSocket::read(uint8_t* buf, uint32_t len) {
  RequireOpen("read");
  Handshake();
  if (len == 0) return 0;
  std::lock_guard<std::mutex> readLock(m_readMutex);
  const Deadline deadline = DeadlineIn(m_iRecvTimeoutMs);
  for (;;) {
    SslCall call;
    {
      std::lock_guard<std::mutex> lock(m_sslMutex);
      if (m_ssl == nullptr || m_bClosing.load()) ThrowWait(WaitResult::kClosed, "read");
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      if (SSL_read_ex(m_ssl, buf, len, &got) == 1) return static_cast<uint32_t>(got);
      call.error = SSL_get_error(m_ssl, 0);
      call.sysErrno = errno;
      call.errors = DrainErrors();
    }
    switch (call.error) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // A read can also need to write, for instance to answer a key update, so the direction to
        // poll comes from OpenSSL. The continue restarts the outer loop, while a break from the
        // switch leads to the throw below.
        ThrowWait(Wait(call.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline), "SSL_read");
        continue;
      // The peer sent its close_notify.
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        if (call.errors.reason == 0 && call.sysErrno == 0) return 0;
        if (call.errors.reason == 0) throw TTransportException(TTransportException::UNKNOWN, "SSL_read", call.sysErrno);
        break;
      case SSL_ERROR_SSL:
        // A peer that drops the TCP connection without a close_notify gives the same 0 as an
        // orderly close.
        if (call.errors.reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
        break;
      default:
        break;
    }
    if (m_bClosing.load()) ThrowWait(WaitResult::kClosed, "read");
    throw TlsException("SSL_read: " + call.errors.text, call.errors.reason);
  }
}

// Waits until a byte is available and leaves it for the next read(). The end of the stream and TLS
// errors during the peek give false, but a timeout, an interrupt or a failed handshake throws.
bool TlsSocket::peek() {
  if (!isOpen()) return false;
  Handshake();
  std::lock_guard<std::mutex> readLock(m_readMutex);
  const Deadline deadline = DeadlineIn(m_iRecvTimeoutMs);
  for (;;) {
    SslCall call;
    {
      std::lock_guard<std::mutex> lock(m_sslMutex);
      if (m_ssl == nullptr || m_bClosing.load()) return false;
      ERR_clear_error();
      errno = 0;
      uint8_t byte = 0;
      size_t got = 0;
      if (SSL_peek_ex(m_ssl, &byte, 1, &got) == 1) return true;
      call.error = SSL_get_error(m_ssl, 0);
      call.errors = DrainErrors();
    }
    if (call.error == SSL_ERROR_WANT_READ || call.error == SSL_ERROR_WANT_WRITE) {
      ThrowWait(Wait(call.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline), "SSL_peek");
      continue;
    }
    return false;
  }
}

void TlsSocket::write(const uint8_t* buf, uint32_t len) {
  RequireOpen("write");
  Handshake();
  // Held until the whole buffer is sent, so messages of two writers don't mix. It also ensures
  // that a retry repeats the same pointer and length, as OpenSSL requires after an unfinished
  // write.
  std::lock_guard<std::mutex> writeLock(m_writeMutex);
  const Deadline deadline = DeadlineIn(m_iSendTimeoutMs);
  uint32_t written = 0;
  while (written < len) {
    SslCall call;
    {
      std::lock_guard<std::mutex> lock(m_sslMutex);
      if (m_ssl == nullptr || m_bClosing.load()) ThrowWait(WaitResult::kClosed, "write");
      ERR_clear_error();
      errno = 0;
      size_t sent = 0;
      if (SSL_write_ex(m_ssl, buf + written, len - written, &sent) == 1) {
        written += static_cast<uint32_t>(sent);
        continue;
      }
      call.error = SSL_get_error(m_ssl, 0);
      call.sysErrno = errno;
      call.errors = DrainErrors();
    }
    if (call.error == SSL_ERROR_WANT_READ || call.error == SSL_ERROR_WANT_WRITE) {
      ThrowWait(Wait(call.error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline), "SSL_write");
      continue;
    }
    if (m_bClosing.load()) ThrowWait(WaitResult::kClosed, "write");
    if (call.errors.reason == 0) {
      // Without an errno the broken connection is reported as EPIPE.
      throw TTransportException(TTransportException::NOT_OPEN, "SSL_write", call.sysErrno != 0 ? call.sysErrno : EPIPE);
    }
    throw TlsException("SSL_write: " + call.errors.text, call.errors.reason);
  }
}

// write() buffers nothing, so the only work left is the handshake. Calling this right after open()
// therefore brings up TLS before any data is sent.
void TlsSocket::flush() {
  RequireOpen("flush");
  Handshake();
}

}  // namespace marl::thrift::transport
