#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace beamora::tls {

// One client TLS session over a byte transport given as two callbacks, for
// transports that are neither a file descriptor nor a memory buffer (a
// socket of the pod's virtual network, say). Not thread-safe: the owner
// serialises every call, and the callbacks run inside them.
class CallbackSession {
 public:
  static constexpr long kWouldBlock = -2;
  struct Io {
    // Never blocks: bytes read (> 0), 0 when the peer closed, -1 on error,
    // kWouldBlock when nothing is waiting.
    std::function<long(char* buffer, std::size_t size)> read;
    // The whole buffer, or false.
    std::function<bool(const char* data, std::size_t size)> writeAll;
  };

  // Null with `error` set when OpenSSL cannot make the session. With
  // `peerAddress` non-empty the peer's certificate must name that address.
  static std::unique_ptr<CallbackSession> Create(SSL_CTX* ctx, Io io, const std::string& peerAddress,
                                                 std::string& error);
  ~CallbackSession();
  CallbackSession(const CallbackSession&) = delete;
  CallbackSession& operator=(const CallbackSession&) = delete;

  enum class Step { kDone, kWantMore, kFailed };
  // One handshake step; on kWantMore wait for the transport and call again.
  Step Handshake();
  // After a failed handshake: OpenSSL's text, and the reason the peer's
  // certificate was refused (empty when it was not).
  const std::string& LastError() const { return m_lastError; }
  std::string VerifyFailure() const;

  bool Write(const void* data, std::size_t size);
  // Bytes read (> 0), kWouldBlock when nothing is ready yet, 0 when the
  // peer closed the session, -1 on error (LastError tells why).
  long Read(void* buffer, std::size_t size);
  // Decrypted bytes are waiting, so Read answers without the transport.
  bool Pending() const;

 private:
  CallbackSession() = default;
  Io m_io;
  SSL* m_ssl = nullptr;
  std::string m_lastError;
};

}  // namespace beamora::tls
