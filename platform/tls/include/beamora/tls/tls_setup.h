#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// TLS set-up over OpenSSL, written once for every TLS user of the system:
// reading PEM material (inline text or a file), presenting an identity
// (certificate with its chain and a private key, optionally with a pass
// phrase), trusting anchors (or the system's store when none are given), the
// peer verification policy and the expected peer name. The callers keep
// their own messages: failures come back as a kind plus OpenSSL's text.
// All functions may be called from any thread; a context must not be
// changed while sessions are made from it.
namespace beamora::tls {

// OpenSSL's queued errors as "e1; e2" (empty when none), the queue emptied.
// `firstReason` receives the reason code of the first one (0 when none).
std::string DrainErrors(int* firstReason = nullptr);

// Where a piece of PEM comes from: `pem` text wins over a `file` path.
struct PemSource {
  std::string pem;
  std::string file;
};

// The text of `source`; empty when both are empty. False with `error`
// "cannot read <file>" when the file cannot be read.
bool ReadPem(const PemSource& source, std::string& text, std::string& error);

// A setting that holds either PEM text (it contains "-----BEGIN") or the
// path of a file with it.
PemSource PemOrPath(const std::string& value);

// What failed while configuring a context.
enum class Failure {
  kNone,
  kCertificate,  // the first certificate does not load or is not accepted
  kChain,        // a further certificate of the chain is not accepted
  kKey,          // the private key does not load (also: wrong pass phrase)
  kKeyMismatch,  // the key is not the certificate's
  kNoAnchor,     // the trust anchors hold no certificate
  kSystemStore,  // the system's default store could not be set
};

struct Result {
  Failure failure = Failure::kNone;
  std::string detail;  // OpenSSL's text for the failure; may be empty
  int reason = 0;      // OpenSSL's first reason code; 0 when none
  explicit operator bool() const { return failure == Failure::kNone; }
};

// Presents the first certificate of `certificatePem` as the context's own,
// the following ones as its chain, with the private key of `keyPem`
// (decrypted with `password` when it is encrypted). Both texts non-empty.
Result UseIdentity(SSL_CTX* ctx, const std::string& certificatePem, const std::string& keyPem,
                   const std::string& password);

// Adds every certificate of `pem` to the context's trust store (and, with
// `withRevocationLists`, every revocation list). `added` counts what was
// added; no certificate at all is kNoAnchor.
Result AddTrustAnchors(SSL_CTX* ctx, const std::string& pem, bool withRevocationLists, int* added = nullptr);

// Whom the context trusts and how it checks the peer.
struct VerifyPolicy {
  bool verifyPeer = true;              // check the peer's chain; off: accept any peer
  bool requirePeerCertificate = false;  // fail a peer that presents none (servers ask for one)
  bool systemStoreWithoutAnchors = true;  // no anchors given: trust the system's default store
  bool partialChain = false;           // any trusted certificate is an anchor, not only self-signed ones
};

// Applies `policy`; `haveAnchors` tells whether AddTrustAnchors added any.
Result ApplyVerifyPolicy(SSL_CTX* ctx, const VerifyPolicy& policy, bool haveAnchors);

// The peer's certificate must also name `name`: an IP address literal
// (IPv4 or IPv6) is matched as an address, any other text as a DNS name,
// which is then sent as the server name too. Empty: no name check.
void ExpectPeerName(SSL* ssl, const std::string& name);
bool IsIpLiteral(const std::string& text);

// Why the peer's certificate was rejected, or empty when it was not.
std::string VerifyFailure(const SSL* ssl);

// An owned context; default-constructed empty.
struct ContextDeleter {
  void operator()(SSL_CTX* ctx) const;
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

enum class MinVersion { kTls12, kTls13 };

// A client or server context that refuses protocols below `minVersion`;
// null with `error` (OpenSSL's text) and `reason` set when OpenSSL cannot
// make one.
ContextPtr NewContext(bool server, MinVersion minVersion, std::string& error, int* reason = nullptr);

}  // namespace beamora::tls
