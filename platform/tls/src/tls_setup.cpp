/*
 * Wraps OpenSSL's context and session settings so that failures come back as values. A caller
 * makes a context with NewContext, gives it an identity and trust anchors, and then applies the
 * verify policy, which needs to know whether anchors were added; ExpectPeerName works later, on a
 * single session. OpenSSL's error queue belongs to the thread, so several functions empty it
 * before they start and report only their own errors.
 */
#include "beamora/tls/tls_setup.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace beamora::tls {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads straight from `text` without copying it, so the string must outlive the BIO and
// stay unchanged.
BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

Result Fail(Failure failure) {
  Result result;
  result.failure = failure;
  result.detail = DrainErrors(&result.reason);
  return result;
}

// Hands OpenSSL the pass phrase, refusing one that does not fit its buffer.
int PassPhrase(char* buffer, int size, int /*rwflag*/, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  const int length = static_cast<int>(password->size());
  if (length > size) return 0;
  std::memcpy(buffer, password->data(), static_cast<std::size_t>(length));
  return length;
}

}  // namespace

std::string DrainErrors(int* firstReason) {
  std::string text;
  if (firstReason) *firstReason = 0;
  // ERR_get_error removes the oldest entry each time and returns 0 when none is left, so the first
  // reason kept is that of the earliest error.
  while (unsigned long code = ERR_get_error()) {
    if (firstReason && *firstReason == 0) *firstReason = ERR_GET_REASON(code);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

bool ReadPem(const PemSource& source, std::string& text, std::string& error) {
  if (!source.pem.empty()) {
    text = source.pem;
    return true;
  }
  // Cleared before anything can fail, so the caller is not left with old text.
  text.clear();
  if (source.file.empty()) return true;
  std::ifstream in(source.file, std::ios::binary);
  if (!in) {
    error = "cannot read " + source.file;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

PemSource PemOrPath(const std::string& value) {
  if (value.find("-----BEGIN") != std::string::npos) return PemSource{value, {}};
  return PemSource{{}, value};
}

Result UseIdentity(SSL_CTX* ctx, const std::string& certificatePem, const std::string& keyPem,
                   const std::string& password) {
  ERR_clear_error();
  auto certBio = MemoryBio(certificatePem);
  X509* leaf = certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr;
  // The context takes its own reference, so the leaf is freed whether or not it was accepted.
  const bool used = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
  if (leaf) X509_free(leaf);
  if (!used) return Fail(Failure::kCertificate);
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
    // On success the context owns `extra`; only a refused certificate is still ours to free.
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
      X509_free(extra);
      return Fail(Failure::kChain);
    }
  }
  // The loop ends by failing to find another certificate, which leaves an error in the queue that
  // would otherwise show up in a later message.
  ERR_clear_error();  // the end of the PEM text
  auto keyBio = MemoryBio(keyPem);
  // The callback works on a local copy, which is wiped straight after use, before the result is
  // looked at, so that it happens on failure too. The caller's `password` is not changed.
  std::string phrase = password;
  EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PassPhrase, &phrase) : nullptr;
  OPENSSL_cleanse(phrase.data(), phrase.size());
  if (key == nullptr) return Fail(Failure::kKey);
  const int keyUsed = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  // OpenSSL compares the key with the certificate already set, which is why the certificate has to
  // be loaded first.
  if (keyUsed != 1 || SSL_CTX_check_private_key(ctx) != 1) return Fail(Failure::kKeyMismatch);
  return {};
}

Result AddTrustAnchors(SSL_CTX* ctx, const std::string& pem, bool withRevocationLists, int* added) {
  ERR_clear_error();
  int certificates = 0;
  int lists = 0;
  auto bio = MemoryBio(pem);
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (infos != nullptr) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      // An entry may hold a certificate, a revocation list or neither, so each pointer is checked.
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++certificates;
      if (withRevocationLists && info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++lists;
    }
    // The store holds its own references to what it accepted, so the whole list can be freed.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  if (added) *added = certificates + lists;
  if (certificates == 0 && lists == 0) return Fail(Failure::kNoAnchor);
  ERR_clear_error();
  return {};
}

Result ApplyVerifyPolicy(SSL_CTX* ctx, const VerifyPolicy& policy, bool haveAnchors) {
  // Without verification the trust settings are left alone, and the remaining policy fields have
  // no effect.
  if (!policy.verifyPeer) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (policy.requirePeerCertificate ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     nullptr);
  if (policy.partialChain) X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  // With no anchors and the system store switched off, nothing is added here and the result is
  // still a success.
  if (!haveAnchors && policy.systemStoreWithoutAnchors && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return Fail(Failure::kSystemStore);
  }
  return {};
}

bool IsIpLiteral(const std::string& text) {
  // Sixteen bytes hold an IPv6 address; an IPv4 one uses the first four.
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

void ExpectPeerName(SSL* ssl, const std::string& name) {
  if (name.empty()) return;
  if (IsIpLiteral(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set1_host(ssl, name.c_str());
    // Server name indication is defined for DNS names only, so the address branch sends none.
    SSL_set_tlsext_host_name(ssl, name.c_str());
  }
}

std::string VerifyFailure(const SSL* ssl) {
  // OpenSSL also reports X509_V_OK when the peer presented no certificate, so an empty answer does
  // not prove that one was checked.
  const long verify = SSL_get_verify_result(ssl);
  return verify == X509_V_OK ? std::string() : X509_verify_cert_error_string(verify);
}

void ContextDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

ContextPtr NewContext(bool server, MinVersion minVersion, std::string& error, int* reason) {
  ERR_clear_error();
  // These methods negotiate the protocol version, so the lower limit has to be set separately
  // below.
  ContextPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  const int version = minVersion == MinVersion::kTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), version) != 1) {
    // If only the version setting failed, `ctx` frees the context on return.
    error = DrainErrors(reason);
    return nullptr;
  }
  return ctx;
}

}  // namespace beamora::tls
