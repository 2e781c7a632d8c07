#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msglink/transport.h"
#include "msglink/types.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace msglink::detail {

// One configured OpenSSL context (TLS 1.2 at least), shared by the
// connections of a server or client. Thread-safe once created.
class TlsContext {
 public:
  // nullptr and `error` set when the identity or trust anchors do not load,
  // or when a server has no identity.
  static std::shared_ptr<TlsContext> Create(const TlsOptions& options, bool server, std::string& error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* Get() const { return m_ctx; }
  bool IsServer() const { return m_server; }
  const std::string& ExpectedPeerName() const { return m_expectedPeerName; }

 private:
  TlsContext() = default;
  SSL_CTX* m_ctx = nullptr;
  bool m_server = false;
  std::string m_expectedPeerName;
};

// TLS over any ByteStream through memory BIOs: the session never touches the
// stream after the handshake; the caller moves ciphertext. Not thread-safe:
// after Handshake the connection calls Encrypt and Decrypt under one lock.
class TlsSession {
 public:
  static std::unique_ptr<TlsSession> Create(const TlsContext& context, std::string& error);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the handshake over `stream` (blocking; the caller bounds it by
  // shutting the stream down). False with a reason on failure, including a
  // peer certificate that does not verify.
  bool Handshake(ByteStream& stream, std::string& error);

  // Encrypts `length` bytes; appends the records to `out`.
  bool Encrypt(const char* data, std::size_t length, std::string& out);
  // Feeds ciphertext (length may be 0 to drain what is buffered), decrypts
  // into `plain` from `end` on (growing it when short; `end` moves past the
  // plaintext) and appends any bytes to send to `out`. 1: fine; 0: the peer
  // closed the TLS session; -1: error.
  int Decrypt(const char* data, std::size_t length, std::vector<char>& plain, std::size_t& end,
              std::string& out);
  // close_notify records to send before closing.
  void Close(std::string& out);
  // Reason of the last failed Decrypt (for example a peer's alert); empty if none.
  const std::string& LastError() const { return m_lastError; }

 private:
  TlsSession() = default;
  void Drain(std::string& out);
  SSL* m_ssl = nullptr;
  BIO* m_in = nullptr;   // network -> TLS
  BIO* m_out = nullptr;  // TLS -> network
  std::string m_lastError;
};

}  // namespace msglink::detail
