#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TVirtualTransport.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace marl::base::log {
class Logger;
}

namespace marl::thrift::transport {

// A TLS client connection as a Thrift transport, on a non-blocking socket.
//
// Threads: one reader (read, peek) and any number of writers (write, flush)
// may use one socket at the same time: every OpenSSL call on the connection
// runs under one mutex, held only for that call, and all waiting (connect,
// handshake, socket readiness) happens outside it. Writers are serialised
// among themselves, each write going out whole before the next begins.
// open() and close() belong to the owner; close() may run while a reader or
// writer is blocked: it wakes them (they fail with NOT_OPEN) and waits for
// them to leave before freeing the connection.
//
// Every wait also watches the interrupt listener: once it is readable, the
// wait ends with TTransportException INTERRUPTED, and so does every later one.
//
// The handshake runs on the first read, write, flush or peek, bounded by the
// handshake time-out. Its failures are TlsException with OpenSSL's reason code
// (certificate verification and identity mismatches: 134); a handshake that
// does not finish in time is TTransportException TIMED_OUT. On success the
// peer certificate's SHA-256 fingerprint is logged.
//
// Peer identity: on sockets made for a host, the peer certificate must name
// the host (subject alternative name of the address kind, else the common
// name), unless setCheckPeerIdentity(false). Sockets over a given descriptor
// have no address and skip the check.
class TlsSocket : public apache::thrift::transport::TVirtualTransport<TlsSocket> {
 public:
  // To host:port over TCP; open() connects.
  TlsSocket(std::shared_ptr<SSL_CTX> ctx, std::string host, int port, std::shared_ptr<int> interruptListener,
            std::shared_ptr<apache::thrift::TConfiguration> config = nullptr);
  // Over a connected stream descriptor, which the socket owns from now on and
  // closes; open from the start.
  TlsSocket(std::shared_ptr<SSL_CTX> ctx, int fd, std::shared_ptr<int> interruptListener,
            std::shared_ptr<apache::thrift::TConfiguration> config = nullptr);
  ~TlsSocket() override;
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Time-outs in milliseconds, set before use; 0 waits without limit.
  void setConnTimeout(int ms) { m_iConnTimeoutMs = ms; }        // TCP connect (default 0)
  void setHandshakeTimeout(int ms) { m_iHandshakeTimeoutMs = ms; }  // default 10000
  void setRecvTimeout(int ms) { m_iRecvTimeoutMs = ms; }        // one read (default 0)
  void setSendTimeout(int ms) { m_iSendTimeoutMs = ms; }        // one write (default 0)
  void setCheckPeerIdentity(bool check) { m_bCheckIdentity = check; }

  const std::string& getHost() const { return m_strHost; }
  int getPort() const { return m_iPort; }
  // "SHA-256 AA:BB:..." of the peer certificate once the handshake is done.
  std::string getPeerFingerprint() const;

  bool isOpen() const override;
  // Blocks until data can be read (true) or the peer closed (false).
  bool peek() override;
  // Connects (TCP sockets; throws TTransportException NOT_OPEN, TIMED_OUT or
  // INTERRUPTED); nothing for descriptor sockets.
  void open() override;
  void close() override;
  // Answers 0 at the end of the stream.
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  // Nothing is buffered; performs the handshake if it is still due.
  void flush() override;
  const std::string getOrigin() const override;

 private:
  enum class WaitResult { kReady, kTimeout, kInterrupted, kClosed };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  struct SslCall;

  static Deadline DeadlineIn(int ms);
  WaitResult Wait(short events, const Deadline& deadline) const;
  void ThrowWait(WaitResult result, const char* what) const;
  void RequireOpen(const char* what) const;
  void Handshake();
  void FreeConnection();

  std::shared_ptr<SSL_CTX> m_ctx;
  std::string m_strHost;
  int m_iPort = 0;
  std::shared_ptr<int> m_interruptListener;
  std::atomic<int> m_fd{-1};
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bHandshakeDone{false};
  bool m_bDescriptor = false;
  bool m_bCheckIdentity = true;
  int m_iConnTimeoutMs = 0;
  int m_iHandshakeTimeoutMs = 10000;
  int m_iRecvTimeoutMs = 0;
  int m_iSendTimeoutMs = 0;
  SSL* m_ssl = nullptr;                 // guarded by m_sslMutex
  std::string m_strFingerprint;         // written once by the handshake
  mutable std::mutex m_sslMutex;        // every SSL_* call
  std::mutex m_handshakeMutex;          // one handshake
  std::mutex m_readMutex;               // one reader at a time
  std::mutex m_writeMutex;              // one writer at a time
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::thrift::transport
