#pragma once
// What the procedures share: the context, logging and the subject parser.

#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "digital/digital.h"

struct digital_ctx {
  std::uint32_t word;
  std::uint32_t user;
  digital_log_cb cb;
};

namespace digital {

constexpr std::uint32_t kLevelError = 3;
constexpr std::uint32_t kLevelInfo = 6;
constexpr char kDefaultRootPath[] = "/config/certs/phonedev/Device_random.pem";
constexpr char kDefaultRootName[] = "Random RootCA";
constexpr char kSystemCertificates[] = "/config/certs/";
constexpr char kSystemLinks[] = "/config/certs/ca/";

void Log(const digital_ctx* ctx, std::uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "/type=value/..." to an X.509 name; null when the text does not parse.
X509_NAME* ParseSubject(const char* text);
// The library's subject template with `cn`, cut at 1024 bytes.
std::string SubjectFor(const char* cn);

EVP_PKEY* GenerateKey();
// Writes `text` into a file created for it, owner-only when `secret`: an old
// file is removed first, so that its mode and owner never carry over.
bool WriteNewFile(const char* path, const std::string& text, bool secret);
// PEM text of an object by kind; empty on failure.
std::string PemText(int kind, void* object);

}  // namespace digital
