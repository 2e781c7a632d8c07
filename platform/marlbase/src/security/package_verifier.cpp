/*
 * Decides whether a package file is accepted: it must match the size, MD5 and CRC-32 where the
 * caller gives them, and its detached Ed25519 signature must verify under one trusted key. Verify
 * copies the key list, maps the file once, then runs the digests on a second thread while the
 * calling thread checks the signature over the same mapping. Both results are awaited before the
 * verdict. The trusted keys are the built-in ones plus a process-wide list guarded by a mutex, so
 * a change to that list affects later verifications everywhere in the process.
 */
#include "marl/base/security/package_verifier.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "marl/base/algorithm/encoding.h"

namespace marl::base::security {

// The keys of the build, one PEM text each (generated from data/package_keys).
extern const char* const kPinnedPackageKeys[];
extern const size_t kPinnedPackageKeyCount;

namespace {

// An Ed25519 signature is 64 raw bytes; a signature file of another length, such as the same
// signature in hex (128 characters), is rejected unread.
constexpr size_t kSignatureSize = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Gives null both for text that does not parse and for a key that is not Ed25519, so callers need
// only one test. The BIO reads the string's memory in place, which is fine because it ends before
// this function returns.
Key ReadKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return nullptr;
  Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

struct Trust {
  std::mutex mutex;
  std::vector<std::string> extra;
  bool ignorePinned = false;
};

Trust& TrustStore() {
  static Trust trust;
  return trust;
}

// Hands out copies so that the lock is not held during the slow verification. A key added while a
// Verify runs counts from the next call.
std::vector<std::string> TrustedKeys() {
  auto& trust = TrustStore();
  std::lock_guard<std::mutex> lock(trust.mutex);
  std::vector<std::string> keys;
  if (!trust.ignorePinned) keys.assign(kPinnedPackageKeys, kPinnedPackageKeys + kPinnedPackageKeyCount);
  keys.insert(keys.end(), trust.extra.begin(), trust.extra.end());
  return keys;
}

// Every refusal carries the same code; only the reason text tells the causes apart.
PackageVerdict Refused(std::string reason) { return {false, 900599, std::move(reason)}; }

// Changes ASCII letters only, whatever the locale, so "9AF0" and "9af0" compare equal as digests.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The file's bytes, mapped read-only for one pass of every check.
class Mapped {
 public:
  explicit Mapped(int fd, size_t size) : m_size(size) {
    // mmap rejects a length of zero, so an empty file gets no mapping and ok() still counts it as
    // readable.
    if (size == 0) return;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) m_data = static_cast<const unsigned char*>(data);
  }
  ~Mapped() {
    if (m_data != nullptr) ::munmap(const_cast<unsigned char*>(m_data), m_size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return m_size == 0 || m_data != nullptr; }
  // Never null: an empty file yields the address of a dummy byte, to be used with size() 0.
  const unsigned char* data() const {
    static const unsigned char empty = 0;
    return m_data != nullptr ? m_data : &empty;
  }
  size_t size() const { return m_size; }

 private:
  const unsigned char* m_data = nullptr;
  size_t m_size;
};

// A failed digest gives an empty string, which Verify sees as a mismatch because it compares only
// against a non-empty expected value.
std::string Md5Hex(const unsigned char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return {};
  return Lower(algorithm::HexEncode(digest, length));
}

// O_NOFOLLOW refuses a symbolic link as the last path component. Type and size come from the open
// descriptor, so they describe the very file that is then read, even if the path is replaced
// meanwhile. On success the caller must close the descriptor.
int OpenRegular(const std::string& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// False means only that the file could not be opened as a regular file. A bad length returns true
// with wrongSize set, so the caller can report the two cases differently.
bool ReadSignature(const std::string& path, std::vector<unsigned char>& signature, bool& wrongSize) {
  struct stat info {};
  const int fd = OpenRegular(path, info);
  if (fd < 0) return false;
  wrongSize = info.st_size != static_cast<off_t>(kSignatureSize);
  signature.assign(kSignatureSize, 0);
  const ssize_t n = wrongSize ? 0 : ::pread(fd, signature.data(), kSignatureSize, 0);
  ::close(fd);
  // A failed or short read is reported as a wrong size, so a partly filled buffer never reaches
  // the verification.
  if (!wrongSize && n != static_cast<ssize_t>(kSignatureSize)) wrongSize = true;
  return true;
}

bool SignedBy(const std::string& pem, const std::vector<unsigned char>& signature, const Mapped& file) {
  Key key = ReadKey(pem);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; it also takes the message
  // in one call, which is why the whole file must be mapped.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), file.data(), file.size()) == 1;
}

}  // namespace

PackageVerdict PackageVerifier::Verify(const std::string& path, const PackageExpectation& expectation) {
  const auto keys = TrustedKeys();
  struct stat info {};
  const int fd = OpenRegular(path, info);
  if (fd < 0) return Refused("not a regular file");
  // The mapping outlives the descriptor, which can be closed right away.
  const Mapped file(fd, static_cast<size_t>(info.st_size));
  ::close(fd);
  if (!file.ok()) return Refused("unreadable");
  // A negative expected size means no size check. This test costs nothing, so it comes before any
  // hashing.
  if (expectation.size >= 0 && static_cast<int64_t>(file.size()) != expectation.size) return Refused("size mismatch");
  // The digests run beside the signature check over the one mapping: the
  // file is read once and the check takes about as long as the slower half.
  auto digests = [&]() -> std::string {
    if (!expectation.md5.empty() && Md5Hex(file.data(), file.size()) != Lower(expectation.md5)) {
      return "md5 mismatch";
    }
    if (expectation.crc32) {
      uLong crc = crc32(0L, Z_NULL, 0);
      size_t done = 0;
      while (done < file.size()) {
        // zlib takes the length as a uInt, so large files go in pieces of at most 1 GiB: 2.5 GiB
        // takes three rounds of 1, 1 and 0.5 GiB.
        const uInt piece = static_cast<uInt>(std::min<size_t>(file.size() - done, 1u << 30));
        crc = crc32(crc, file.data() + done, piece);
        done += piece;
      }
      if (static_cast<uint32_t>(crc) != *expectation.crc32) return "crc32 mismatch";
    }
    return {};
  };
  // Declared after the mapping and the lambda, so it is destroyed first: the future from
  // std::async waits for its thread, which uses both by reference.
  std::future<std::string> digestReason;
  try {
    digestReason = std::async(std::launch::async, digests);
  } catch (const std::system_error&) {
    digestReason = std::async(std::launch::deferred, digests);  // no thread to spare: in turn
  }
  // Starts as a failure; only a key that verifies the signature clears it.
  std::string signatureReason = "bad signature";
  // Without a single key the package is refused, not accepted unchecked.
  if (keys.empty()) {
    signatureReason = "signature check not available";
  } else {
    std::vector<unsigned char> signature;
    bool wrongSize = false;
    const std::string signaturePath = expectation.signaturePath.empty() ? path + ".sig" : expectation.signaturePath;
    if (!ReadSignature(signaturePath, signature, wrongSize)) {
      signatureReason = "signature missing";
    } else if (wrongSize) {
      signatureReason = "signature size";
    } else {
      for (const auto& pem : keys) {
        if (SignedBy(pem, signature, file)) {
          signatureReason.clear();
          break;
        }
      }
    }
  }
  // The digests' verdict comes first, as when they ran before the signature.
  if (auto reason = digestReason.get(); !reason.empty()) return Refused(reason);
  if (!signatureReason.empty()) return Refused(signatureReason);
  return {true, 900200, {}};
}

// Computes the digest alone, with no signature check. An empty string means the file could not be
// opened, mapped or hashed; an empty file still gives a digest.
std::string PackageVerifier::GetFileMd5(const std::string& path) {
  struct stat info {};
  const int fd = OpenRegular(path, info);
  if (fd < 0) return {};
  const Mapped file(fd, static_cast<size_t>(info.st_size));
  ::close(fd);
  return file.ok() ? Md5Hex(file.data(), file.size()) : std::string();
}

// An empty text clears the added keys in every build. Adding one works only with BEAMORA_TESTING
// defined, and the text must parse as an Ed25519 key.
bool PackageVerifier::AddTrustedKeyForTesting(const std::string& pem) {
#ifndef BEAMORA_TESTING
  if (!pem.empty()) return false;
#endif
  auto& trust = TrustStore();
  std::lock_guard<std::mutex> lock(trust.mutex);
  if (pem.empty()) {
    trust.extra.clear();
    return true;
  }
  if (!ReadKey(pem)) return false;
  trust.extra.push_back(pem);
  return true;
}

void PackageVerifier::IgnorePinnedKeysForTesting(bool ignore) {
#ifdef BEAMORA_TESTING
  auto& trust = TrustStore();
  std::lock_guard<std::mutex> lock(trust.mutex);
  trust.ignorePinned = ignore;
#else
  (void)ignore;
#endif
}

}  // namespace marl::base::security
