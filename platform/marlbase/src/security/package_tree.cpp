// Signed manifests of a bundle or folder.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/security/package_verifier.h"

namespace marl::base::security {

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "Contents/manifest.sha256";
// A package is outside input and its manifest is read whole: manifest and
// entry list are bounded, and a path is no longer than Linux's PATH_MAX.
constexpr size_t kManifestMax = 8u << 20;
constexpr size_t kEntriesMax = 100000;
constexpr size_t kPathMax = 4096;

PackageVerdict Refused(std::string reason) { return {false, 900599, std::move(reason)}; }

bool HexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool SafeRelative(std::string_view path) {
  if (path.empty() || path.size() > kPathMax || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads a regular file (no link followed) of at most `limit` bytes.
bool ReadSmall(const std::string& path, size_t limit, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= limit;
  if (ok) {
    out.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  return ok;
}

// Lower-case hex SHA-256 of a regular file; empty when it cannot be read.
std::string Sha256Hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<unsigned char> buffer(1u << 20);
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  for (;;) {
    if (!ok) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  return Lower(algorithm::HexEncode(digest, length));
}

}  // namespace

std::optional<std::map<std::string, std::string>> PackageVerifier::ReadTreeManifest(const std::string& text) {
  std::map<std::string, std::string> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // "<64 hex> <' ' or '*'><path>"
    if (line.size() < 67 || !HexDigest(line.substr(0, 64)) || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
      return std::nullopt;
    }
    const std::string path(line.substr(66));
    if (!SafeRelative(path) || entries.size() >= kEntriesMax) return std::nullopt;
    if (!entries.emplace(path, Lower(std::string(line.substr(0, 64)))).second) return std::nullopt;
  }
  return entries;
}

PackageVerdict PackageVerifier::VerifyTree(const std::string& root) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(root, error))) return Refused("not a folder");
  const fs::path base(root);
  const std::string manifestPath = (base / kManifest).string();
  std::string manifestText;
  if (!ReadSmall(manifestPath, kManifestMax, manifestText)) return Refused("manifest refused");
  // The manifest's own signature, as a package's.
  PackageExpectation signedManifest;
  const auto signature = Verify(manifestPath, signedManifest);
  if (!signature.ok) {
    if (signature.reason == "signature check not available" || signature.reason == "signature missing") {
      return Refused("signature check not available");
    }
    return Refused("signature mismatch");
  }
  auto entries = ReadTreeManifest(manifestText);
  if (!entries) return Refused("manifest refused");

  const std::set<std::string> own = {kManifest, std::string(kManifest) + ".sig"};
  std::set<std::string> seen;
  fs::recursive_directory_iterator walk(base, fs::directory_options::none, error);
  if (error) return Refused("not a folder");
  for (const fs::recursive_directory_iterator done; walk != done; walk.increment(error)) {
    if (error) return Refused("not a folder");
    const auto status = walk->symlink_status(error);
    const std::string relative = walk->path().lexically_relative(base).generic_string();
    if (fs::is_symlink(status)) return Refused("symlink in tree: " + relative);
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return Refused("not a regular file: " + relative);
    if (own.count(relative)) continue;
    const auto entry = entries->find(relative);
    if (entry == entries->end()) return Refused("extra file: " + relative);
    if (Sha256Hex(walk->path().string()) != entry->second) return Refused("digest mismatch: " + relative);
    seen.insert(relative);
  }
  for (const auto& [path, digest] : *entries) {
    if (!seen.count(path)) return Refused("missing file: " + path);
  }
  return {true, 900200, {}};
}

}  // namespace marl::base::security
