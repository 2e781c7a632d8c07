#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "digital_internal.h"

namespace digital {

namespace {

// Subject values other than CN: C, ST, L and emailAddress are empty. An
// empty value is skipped, but a text ending in "=" does not parse, so the
// empty last component is left out of the text.
constexpr char kSubjectTemplate[] = "/C=/ST=/L=/O=Beamora/OU=Beamora Client/CN=%s";
constexpr long kBackdateSeconds = 86400;
constexpr long kValiditySeconds = 315360000;
// PKCS#10 defines version 0 (v1) alone; a request carrying 2 is malformed and
// readers that check the field refuse it. DIGITAL_CSR_VERSION_2 builds the
// old form for a signer that needs it.
#ifdef DIGITAL_CSR_VERSION_2
constexpr long kRequestVersion = 2;
#else
constexpr long kRequestVersion = 0;
#endif

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
void FreeBio(BIO* bio) { BIO_free(bio); }
using Bio = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;

// Copies `text` into a caller's buffer: terminated, or emptied and false
// when it does not fit. Callers read the buffers as NUL-terminated texts: a
// text cut at the buffer's size would be read past its end, or taken as a
// whole key or request.
bool CopyOut(char* buffer, std::uint32_t size, const std::string& text) {
  if (!buffer || size == 0) return false;
  if (text.empty() || text.size() > size - 1) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

bool PathGiven(const char* path) { return path && path[0]; }

// A signing request for `cn` with `key`; null when no object could be made.
Request MakeRequest(const digital_ctx* ctx, EVP_PKEY* key, const char* cn) {
  Request request(X509_REQ_new());
  if (!request) return nullptr;
  X509_REQ_set_version(request.get(), kRequestVersion);
  const std::string subject = SubjectFor(cn);
  if (Name name{ParseSubject(subject.c_str())}) X509_REQ_set_subject_name(request.get(), name.get());
  X509_REQ_set_pubkey(request.get(), key);
  if (X509_REQ_sign(request.get(), key, EVP_sha256()) < 1) {
    Log(ctx, kLevelError, "[DIGS]X509_REQ_sign failed.\n");
  } else if (X509_REQ_verify(request.get(), key) == 0) {
    Log(ctx, kLevelError, "[DIGS]X509_REQ_verify failed.\n");
  }
  return request;
}

bool RequestSigned(X509_REQ* request, EVP_PKEY* key) { return X509_REQ_verify(request, key) == 1; }

// Key and request texts for `cn`; false when either could not be made.
bool KeyAndRequest(const digital_ctx* ctx, const char* cn, std::string& keyText, std::string& requestText) {
  Key key(GenerateKey());
  if (!key) {
    Log(ctx, kLevelError, "[DIGS]generate private key failed.\n");
    return false;
  }
  keyText = PemText(DIGITAL_PEM_PRIVATE_KEY, key.get());
  Request request = MakeRequest(ctx, key.get(), cn);
  if (!request) {
    Log(ctx, kLevelError, "[DIGS]subject certificate failed.\n");
    return false;
  }
  requestText = PemText(DIGITAL_PEM_REQUEST, request.get());
  return !keyText.empty() && !requestText.empty() && RequestSigned(request.get(), key.get());
}

bool SetValidity(X509* certificate) {
  return X509_gmtime_adj(X509_getm_notBefore(certificate), -kBackdateSeconds) &&
         X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds);
}

bool SetSerial(X509* certificate) { return inr_cre_rsn(nullptr, X509_get_serialNumber(certificate)) == 0; }

// The root authority file: certificate then key, owner-only.
int MakeRoot(const digital_ctx* ctx, const char* path, const char* cn) {
  Key key(GenerateKey());
  if (!key) {
    Log(ctx, kLevelError, "[DIGS]generate private key failed.\n");
    return -1;
  }
  Certificate root(X509_new());
  if (!root) {
    Log(ctx, kLevelError, "[DIGS]subject certificate failed.\n");
    return -1;
  }
  const std::string subject = SubjectFor(cn);
  Name name{ParseSubject(subject.c_str())};
  bool made = name && X509_set_version(root.get(), 2) && SetSerial(root.get()) && SetValidity(root.get()) &&
              X509_set_subject_name(root.get(), name.get()) && X509_set_issuer_name(root.get(), name.get()) &&
              X509_set_pubkey(root.get(), key.get());
  // Unlike the other certificates, a root whose extensions cannot be made is
  // not written: without CA:TRUE no verifier accepts what it signs, yet it
  // would be reported made.
  made = made && inr_add_cext_bi(root.get(), NID_subject_key_identifier, "hash") == 1 &&
         inr_add_cext_bi(root.get(), NID_authority_key_identifier, "keyid:always,issuer") == 1 &&
         inr_add_cext_bi(root.get(), NID_basic_constraints, "critical,CA:TRUE") == 1 &&
         X509_sign(root.get(), key.get(), EVP_sha256()) > 0;
  const std::string certificateText = made ? PemText(DIGITAL_PEM_CERTIFICATE, root.get()) : std::string();
  const std::string keyText = made ? PemText(DIGITAL_PEM_PRIVATE_KEY, key.get()) : std::string();
  std::string file = certificateText + keyText;
  const bool written = !certificateText.empty() && !keyText.empty() && WriteNewFile(path, file, true);
  OPENSSL_cleanse(file.data(), file.size());
  if (!written) {
    Log(ctx, kLevelError, "[DIGS]New %s PEM file failed.\n", path);
    return -1;
  }
  Log(ctx, kLevelInfo, "[DIGS]New %s PEM file success.\n", path);
  return 0;
}

// Certificate then key from two readers, checked against each other.
// Each source is opened right before it is read: the certificate's, its
// certificate read, then the key's (each opener logs its own failure).
int CheckPair(const digital_ctx* ctx, const std::function<Bio()>& openCertificate,
              const std::function<Bio()>& openKey) {
  Bio certificateSource = openCertificate();
  if (!certificateSource) return -1;
  Certificate certificate(PEM_read_bio_X509(certificateSource.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    Log(ctx, kLevelError, "[DIGS]read root ca certificate failed.\n");
    return -1;
  }
  Bio keySource = openKey();
  if (!keySource) return -1;
  Key key(PEM_read_bio_PrivateKey(keySource.get(), nullptr, nullptr, nullptr));
  if (!key) {
    Log(ctx, kLevelError, "[DIGS]read ca private key failed.\n");
    return -1;
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    Log(ctx, kLevelError, "[DIGS]CA certificate and CA private key do not match\n");
    return -1;
  }
  return 0;
}

// Steps 3 to 7 of signing: a device certificate for the request file, or
// null (its failure already logged).
Certificate SignRequest(const digital_ctx* ctx, const char* caPath, const char* csrPath) {
  EVP_PKEY* rawKey = nullptr;
  X509* rawRoot = nullptr;
  if (inr_verify_cky(caPath, &rawKey, &rawRoot) != 0) {
    Log(ctx, kLevelError, "[DIGS]device certificate check failed\n");
    return nullptr;
  }
  Key caKey(rawKey);
  Certificate root(rawRoot);
  const int signatureSize = EVP_PKEY_get_size(caKey.get());
  Bio source(BIO_new_file(csrPath, "r"));
  if (!source) {
    Log(ctx, kLevelError, "[DIGS]BIO_new_file error %s.\n", csrPath);
    return nullptr;
  }
  Request request(PEM_read_bio_X509_REQ(source.get(), nullptr, nullptr, nullptr));
  if (!request) {
    Log(ctx, kLevelError, "[DIGS]read csr file %s failed\n", csrPath);
    return nullptr;
  }
  EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request.get());
  if (!requestKey) {
    Log(ctx, kLevelError, "[DIGS]get csr pubkey failed.\n");
    return nullptr;
  }
  if (X509_REQ_verify(request.get(), requestKey) != 1) {
    Log(ctx, kLevelError, "[DIGS]verify csr signature failed.\n");
    return nullptr;
  }
  Certificate device(X509_new());
  if (!device) {
    Log(ctx, kLevelError, "[DIGS]X509_new error\n");
    return nullptr;
  }
  bool made = X509_set_version(device.get(), 2) && SetSerial(device.get()) && SetValidity(device.get()) &&
              X509_set_subject_name(device.get(), X509_REQ_get_subject_name(request.get())) &&
              X509_set_issuer_name(device.get(), X509_get_subject_name(root.get())) &&
              X509_set_pubkey(device.get(), requestKey);
  if (!made) {
    Log(ctx, kLevelError, "[DIGS]X509_new error\n");
    return nullptr;
  }
  X509V3_CTX context;
  X509V3_set_ctx(&context, root.get(), device.get(), request.get(), nullptr, 0);
  inr_add_cext_bk(device.get(), &context, "basicConstraints", "CA:FALSE");
  inr_add_cext_bk(device.get(), &context, "nsComment", "Certificate Generated By Tam Okoro via Openssl API");
  inr_add_cext_bk(device.get(), &context, "subjectKeyIdentifier", "hash");
  inr_add_cext_bk(device.get(), &context, "authorityKeyIdentifier", "keyid:always,issuer:always");
  inr_add_cext_bk(device.get(), &context, "keyUsage", "nonRepudiation,digitalSignature,keyAgreement,keyEncipherment");
  if (STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request.get())) {
    const int at = X509v3_get_ext_by_NID(extensions, NID_subject_alt_name, -1);
    if (at >= 0) X509_add_ext(device.get(), X509v3_get_ext(extensions, at), -1);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  }
  const int signed_ = X509_sign(device.get(), caKey.get(), EVP_sha256());
  if (signed_ != signatureSize) {
    Log(ctx, kLevelError, "[DIGS]X509_sign result size failed, pkey size %d.\n", signatureSize);
    return nullptr;
  }
  return device;
}

}  // namespace

void Log(const digital_ctx* ctx, std::uint32_t level, const char* format, ...) {
  if (!ctx || !ctx->cb) return;
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  ctx->cb(ctx->user, level, "%s", line);
}

std::string SubjectFor(const char* cn) {
  char text[1024];
  std::snprintf(text, sizeof text, kSubjectTemplate, cn ? cn : "");
  return text;
}

EVP_PKEY* GenerateKey() { return EVP_RSA_gen(2048); }

bool WriteNewFile(const char* path, const std::string& text, bool secret) {
  if (!PathGiven(path)) return false;
  if (::unlink(path) != 0 && errno != ENOENT) return false;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

std::string PemText(int kind, void* object) {
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio || !object) return {};
  int ok = 0;
  switch (kind) {
    case DIGITAL_PEM_PRIVATE_KEY:
      ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr,
                                         nullptr);
      break;
    case DIGITAL_PEM_PUBLIC_KEY:
      ok = PEM_write_bio_PUBKEY(bio.get(), static_cast<EVP_PKEY*>(object));
      break;
    case DIGITAL_PEM_CERTIFICATE:
      ok = PEM_write_bio_X509(bio.get(), static_cast<X509*>(object));
      break;
    default:
      ok = PEM_write_bio_X509_REQ(bio.get(), static_cast<X509_REQ*>(object));
      break;
  }
  if (ok != 1) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace digital

using namespace digital;

extern "C" {

int digital_create(digital_ctx** ctx, uint32_t user, digital_log_cb cb) {
  if (!ctx) return -1;
  auto* made = static_cast<digital_ctx*>(std::calloc(1, sizeof(digital_ctx)));
  if (!made) return -1;
  made->word = 1;
  made->user = user;
  if (cb) made->cb = cb;
  *ctx = made;
  return 0;
}

int digital_destroy(digital_ctx* ctx) {
  std::free(ctx);
  return 0;
}

int digital_set_option(digital_ctx*, int, void*) { return 0; }

int digital_get_option(digital_ctx*, int, void*) { return 0; }

const char* digital_get_version(void) { return "0.0.0.0"; }

// A failure, or a text that does not fit, answers -1 with the buffers
// emptied: the caller takes 0 as a key and a request made, and would go on
// with empty or cut texts.
int digital_proc_crcm(digital_ctx* ctx, char* key, uint32_t keySize, char* csr, uint32_t csrSize, const char* cn) {
  std::string keyText, requestText;
  const bool made = KeyAndRequest(ctx, cn, keyText, requestText);
  const bool keyCopied = made && CopyOut(key, keySize, keyText);
  const bool requestCopied = keyCopied && CopyOut(csr, csrSize, requestText);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  if (requestCopied) return 0;
  if (key && keySize > 0) OPENSSL_cleanse(key, keySize);
  if (csr && csrSize > 0) csr[0] = '\0';
  return -1;
}

// As digital_proc_crcm: -1 when the files were not both written.
int digital_proc_crc(digital_ctx* ctx, const char* keyPath, const char* csrPath, const char* cn) {
  std::string keyText, requestText;
  bool done = KeyAndRequest(ctx, cn, keyText, requestText);
  done = done && WriteNewFile(keyPath, keyText, true) && WriteNewFile(csrPath, requestText, false);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  return done ? 0 : -1;
}

int digital_proc_gstc(digital_ctx* ctx, const char* caPath, const char* cn) {
  const char* path = PathGiven(caPath) ? caPath : kDefaultRootPath;
  struct stat info {};
  if (::stat(path, &info) == 0) {
    Log(ctx, kLevelError, "[DIGS]PEM %s is alread exist.\n", path);
    return 0;
  }
  return MakeRoot(ctx, path, cn);
}

int digital_proc_ssc(digital_ctx* ctx, const char* caPath, const char* csrPath, const char* installDir,
                     const char* certPath) {
  const char* path = PathGiven(caPath) ? caPath : kDefaultRootPath;
  struct stat info {};
  if (::stat(path, &info) != 0) {
    Log(ctx, kLevelError, "[DIGS]Not such file or directory: %s\n", path);
    // The root is made where it was asked for: made at the default path it
    // would replace a root already there (orphaning every certificate it
    // signed), and the path asked for would still be missing.
    MakeRoot(ctx, path, kDefaultRootName);
  }
  Certificate device = SignRequest(ctx, path, csrPath);
  // A certificate that could not be written is a failure, not a success.
  if (!device || !WriteNewFile(certPath, PemText(DIGITAL_PEM_CERTIFICATE, device.get()), false)) {
    Log(ctx, kLevelError, "[DIGS]signature error: %d\n", -1);
    return -1;
  }
  Log(ctx, kLevelInfo, "[DIGS]signature cert success.\n");
  Log(ctx, kLevelInfo, "[DIGS]install ca to path[%s].\n", PathGiven(installDir) ? installDir : "default");
  // 0 also when the certificate could not be written to the directory.
  if (inr_ins_c2p(path, installDir) == 0) {
    Log(ctx, kLevelError, "[DIGS]install random ca failed.\n");
    return -1;
  }
  return 0;
}

int digital_proc_vkc(digital_ctx* ctx, const char* keyPath, const char* certPath) {
  const auto open = [ctx](const char* path) {
    Bio source(BIO_new_file(path ? path : "", "r"));
    if (!source) Log(ctx, kLevelError, "[DIGS]Bio_new_file error file %s.\n", path ? path : "");
    return source;
  };
  return CheckPair(ctx, [&] { return open(certPath); }, [&] { return open(keyPath); });
}

int digital_proc_vkcm(digital_ctx* ctx, const char* key, uint32_t keyLength, const char* cert, uint32_t certLength) {
  const auto open = [ctx](const char* text, uint32_t length) {
    Bio source(text ? BIO_new_mem_buf(text, static_cast<int>(length)) : nullptr);
    // The text is never logged: it comes with a length and need not end in a
    // NUL, so printing it as a C string could read past its end.
    if (!source) Log(ctx, kLevelError, "[DIGS]Bio_new_file error file %s.\n", "");
    return source;
  };
  return CheckPair(ctx, [&] { return open(cert, certLength); }, [&] { return open(key, keyLength); });
}

}  // extern "C"
