/*
 * Obtains and holds the key and certificate that identify this client to a device.
 * MakeDeviceRequest has the digital library create a private key and a signing request,
 * CertificateRequestBody wraps the request as JSON, ParseCertificateReply reads the answer, and
 * CertificateMatchesKey tells whether the returned certificate belongs to the key.
 * DeviceCertificateStore keeps identities in memory by address, port and sn behind a mutex, and
 * wipes a private key when its entry is replaced or dropped.
 */
#include "marl/cast_transfer/ucp/device_certificate.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "digital/digital.h"
#include "marl/base/log/log_manager.h"

namespace marl::cast_transfer::ucp {

namespace {

constexpr char kLogTag[] = "marl.cast_transfer";
constexpr std::uint32_t kLibraryUser = 123;
constexpr std::uint32_t kBufferSize = 4096;

std::shared_ptr<marl::base::log::Logger> Logger() { return marl::base::log::LogManager::GetCommonLogger(kLogTag); }

// Log callback handed to the digital library, with printf-style arguments. vsnprintf cuts a
// message at 1023 characters, and trailing newlines are removed so that each message makes one log
// line.
void LibraryLog(uint32_t, uint32_t level, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::string text(line);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (level <= 3) {
    // The text is passed as an argument, not as the format, so braces inside it are not read as
    // placeholders.
    Logger()->Error("{}", text);
  } else {
    Logger()->Info("{}", text);
  }
}

bool IsPem(const char* text) { return std::string_view(text).rfind("-----BEGIN", 0) == 0; }

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

DeviceCertificateStore& DeviceCertificateStore::Instance() {
  static DeviceCertificateStore store;
  return store;
}

std::optional<DeviceIdentity> DeviceCertificateStore::Find(const std::string& address, int port,
                                                           const std::string& sn) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find({address, port, sn});
  if (it == m_entries.end()) return std::nullopt;
  // Returns a copy made under the lock, so a later Store or Drop does not change what the caller
  // holds.
  return it->second;
}

void DeviceCertificateStore::Store(const std::string& address, int port, const std::string& sn,
                                   DeviceIdentity identity) {
  std::lock_guard lock(m_mutex);
  auto& entry = m_entries[{address, port, sn}];
  // The old key is wiped before the move, since assignment alone need not clear its bytes. For a
  // new entry the key is empty and this does nothing.
  WipeSecret(entry.keyPem);
  entry = std::move(identity);
}

bool DeviceCertificateStore::Drop(const std::string& address, int port, const std::string& sn) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find({address, port, sn});
  if (it == m_entries.end()) return false;
  WipeSecret(it->second.keyPem);
  m_entries.erase(it);
  return true;
}

// Writes keyPem and csrPem only when every step succeeds; on false both keep their earlier
// contents.
bool MakeDeviceRequest(const std::string& clientId, std::string& keyPem, std::string& csrPem) {
  std::vector<char> key(kBufferSize, 0);
  std::vector<char> csr(kBufferSize, 0);
  digital_ctx* ctx = nullptr;
  bool made = digital_create(&ctx, kLibraryUser, LibraryLog) == 0 && ctx;
  made = made && digital_proc_crcm(ctx, key.data(), kBufferSize, csr.data(), kBufferSize, clientId.c_str()) == 0;
  if (ctx) digital_destroy(ctx);
  // A zero return code is not enough: both buffers must also start with a PEM header before they
  // are accepted.
  made = made && IsPem(key.data()) && IsPem(csr.data());
  if (made) {
    keyPem.assign(key.data());
    csrPem.assign(csr.data());
  } else {
    Logger()->Warn("device certificate not made");
  }
  // Runs on success and on failure, because the buffer may hold a key even when a later check
  // failed. OPENSSL_cleanse is used since a plain memset before the free could be optimised away.
  OPENSSL_cleanse(key.data(), key.size());
  return made;
}

std::string CertificateRequestBody(const std::string& csrPem, const std::string& clientId) {
  return nlohmann::json{{"csr", csrPem}, {"cn", clientId}}.dump();
}

CertificateReply ParseCertificateReply(const std::string& body) {
  CertificateReply reply;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so returns an invalid reply.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return reply;
  const auto event = json.find("event");
  if (event == json.end() || !event->is_string()) return reply;
  reply.valid = true;
  reply.event = event->get<std::string>();
  const auto code = json.find("code");
  if (code != json.end() && code->is_number_integer()) {
    const auto value = code->get<std::int64_t>();
    // A code outside the int range becomes -1: a plain cast could turn 4294967296 into 0.
    reply.code = value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int>(value);
  }
  // The certificate is optional and does not affect `valid`, so a caller must expect a valid reply
  // without one.
  const auto certificate = json.find("certificate");
  if (certificate != json.end() && certificate->is_string()) reply.certificate = certificate->get<std::string>();
  return reply;
}

bool CertificateMatchesKey(const std::string& certificatePem, const std::string& keyPem) {
  // The peer's answer is outside input: a device certificate is a few kilobytes, and the BIO takes an int length.
  if (certificatePem.empty() || keyPem.empty() || certificatePem.size() > 64 * 1024) return false;
  // The memory BIOs read the strings in place without copying, so both strings must outlive them.
  std::unique_ptr<BIO, BioFree> certificateSource(
      BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  std::unique_ptr<BIO, BioFree> keySource(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  if (!certificateSource || !keySource) return false;
  X509* certificate = PEM_read_bio_X509(certificateSource.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keySource.get(), nullptr, nullptr, nullptr);
  // A parse failure leaves a null pointer and counts as no match; both free calls below accept
  // null.
  const bool match = certificate && key && X509_check_private_key(certificate, key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  return match;
}

void WipeSecret(std::string& secret) {
  // The bytes are overwritten before clear(), which only resets the length and would leave them in
  // the buffer.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace marl::cast_transfer::ucp
