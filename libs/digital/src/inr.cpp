#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "digital_internal.h"

extern char** environ;

namespace digital {

X509_NAME* ParseSubject(const char* text) {
  if (!text || text[0] != '/') return nullptr;
  X509_NAME* name = X509_NAME_new();
  if (!name) return nullptr;
  const char* at = text + 1;
  while (*at) {
    std::string type, value;
    // The type up to "=", backslashes taking the next character.
    while (*at && *at != '=') {
      if (*at == '\\') {
        if (!*++at) break;
      }
      type += *at++;
    }
    if (*at != '=') {
      X509_NAME_free(name);
      return nullptr;
    }
    ++at;
    if (!*at) {  // "=" ends the text
      X509_NAME_free(name);
      return nullptr;
    }
    while (*at && *at != '/') {
      if (*at == '\\') {
        if (!*++at) {
          X509_NAME_free(name);
          return nullptr;
        }
      }
      value += *at++;
    }
    if (*at == '/') ++at;
    const int nid = OBJ_txt2nid(type.c_str());
    if (nid == NID_undef || value.empty()) continue;
    if (!X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                    -1, -1, 0)) {
      X509_NAME_free(name);
      return nullptr;
    }
  }
  return name;
}

}  // namespace digital

using namespace digital;

extern "C" {

int inr_cre_rsn(struct bignum_st* bignum, struct asn1_string_st* serial) {
  BIGNUM* number = bignum ? bignum : BN_new();
  if (!number) return -1;
  int result = BN_rand(number, 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 ? 0 : -1;
  if (result == 0 && serial && !BN_to_ASN1_INTEGER(number, serial)) result = -1;
  if (!bignum) BN_free(number);
  return result;
}

unsigned long inr_ins_c2p(const char* caPath, const char* installDir) {
  if (!caPath) return 0;
  BIO* source = BIO_new_file(caPath, "r");
  if (!source) return 0;
  X509* certificate = PEM_read_bio_X509(source, nullptr, nullptr, nullptr);
  BIO_free(source);
  if (!certificate) return 0;
  const unsigned long hash = X509_subject_name_hash(certificate);
  const std::string text = PemText(DIGITAL_PEM_CERTIFICATE, certificate);
  X509_free(certificate);
  char path[256];
  bool written;
  if (installDir && installDir[0] && std::strcmp(installDir, kSystemCertificates) != 0) {
    std::snprintf(path, sizeof path, "%s/%08lx.0", installDir, hash);
    written = WriteNewFile(path, text, false);
  } else {
    std::snprintf(path, sizeof path, "%s%08lx.0", kSystemCertificates, hash);
    written = WriteNewFile(path, text, false);
    char link[256];
    std::snprintf(link, sizeof link, "%s%08lx.0", kSystemLinks, hash);
    ::unlink(link);
    written = written && ::symlink(path, link) == 0;
  }
  // A certificate or link that could not be written answers 0, as a
  // failure: its caller would otherwise report an installation that is not
  // there.
  return written ? hash : 0;
}

int inr_write_cck2f(const char* path, int kind, void* object) {
  const std::string text = PemText(kind, object);
  if (text.empty()) return -1;
  std::string copy = text;
  const bool written = WriteNewFile(path, copy, kind == DIGITAL_PEM_PRIVATE_KEY);
  OPENSSL_cleanse(copy.data(), copy.size());
  return written ? 0 : -1;
}

// Terminated, or emptied and -1 when the text does not fit (a cut PEM text
// read as NUL-terminated would run past the buffer).
int inr_write_cck2m(char* buffer, int kind, void* object, uint32_t size) {
  std::string text = PemText(kind, object);
  int result = -1;
  if (buffer && size > 0) {
    if (!text.empty() && text.size() <= size - 1) {
      std::memcpy(buffer, text.data(), text.size());
      buffer[text.size()] = '\0';
      result = 0;
    } else {
      buffer[0] = '\0';
    }
  }
  OPENSSL_cleanse(text.data(), text.size());
  return result;
}

int inr_add_cext_bi(struct x509_st* certificate, int nid, const char* value) {
  if (!certificate || !value) return 0;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return 0;
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  return added ? 1 : 0;
}

int inr_add_cext_bk(struct x509_st* certificate, struct v3_ext_ctx* context, const char* name, const char* value) {
  if (!certificate || !context || !name || !value) return 0;
  X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, context, name, value);
  if (!extension) return 0;
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  return added ? 1 : 0;
}

int inr_verify_cky(const char* path, struct evp_pkey_st** key, struct x509_st** cert) {
  if (!path) return -1;
  BIO* source = BIO_new_file(path, "r");
  if (!source) return -1;
  X509* certificate = PEM_read_bio_X509(source, nullptr, nullptr, nullptr);
  EVP_PKEY* privateKey = certificate ? PEM_read_bio_PrivateKey(source, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(source);
  const bool match = certificate && privateKey && X509_check_private_key(certificate, privateKey) == 1;
  if (match && key) {
    *key = privateKey;
  } else {
    EVP_PKEY_free(privateKey);
  }
  if (match && cert) {
    *cert = certificate;
  } else {
    X509_free(certificate);
  }
  return match ? 0 : -1;
}

int inr_system(uint32_t timeout, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = format ? std::vsnprintf(line, sizeof line, format, arguments) : -1;
  va_end(arguments);
  if (length < 0) return -1;
  // Only the child started here is waited for; the disposition of SIGCHLD,
  // which other children of the process rely on, is left alone.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, line, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  // The spawn reports a shell that cannot be run itself: that is the status
  // 127 a forked child gives; only a child that cannot be made at all is -1.
  if (spawned == ENOENT || spawned == EACCES || spawned == ENOEXEC) return W_EXITCODE(127, 0);
  if (spawned != 0) return -1;
  const long checks = timeout == 0 ? 2000 : static_cast<long>(timeout) * 100;
  for (long check = 0; check < checks; ++check) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno != EINTR) return -1;
    const timespec tick{0, 10 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
  }
  // With SIGCHLD left as it is, a child left running would stay a zombie
  // once it ended: it is ended and reaped here.
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return -2;
}

}  // extern "C"
