/*
 * Finds an effect plug-in's file by name and hands out an open descriptor once the checks pass.
 * OpenTrustedPlugin checks the name, then the application folder and its efx folder, then opens
 * the file and checks kind, owner, mode and, where a manifest is found, the SHA-256 hash on that
 * descriptor. The first failed check ends the search with its reason in error.
 */
#include "videoefx/plugin_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace videoefx {

namespace {

constexpr const char* kPluginFolder = "efx";
constexpr const char* kManifest = "manifest.sha256";

// Owned by root or by us, and nobody else may write it.
bool OwnerAndModeTrusted(const struct stat& info, std::string& error, const std::string& what) {
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    error = what + " has a foreign owner";
    return false;
  }
  // Either write bit is enough to refuse: mode 0775 fails on the group bit 0020, while 0755
  // passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = what + " is writable by group or others";
    return false;
  }
  return true;
}

bool FolderTrusted(const std::filesystem::path& folder, std::string& error) {
  struct stat info {};
  // lstat describes a symbolic link itself, so a link to a folder fails the S_ISDIR test below.
  if (lstat(folder.c_str(), &info) != 0) {
    error = folder.string() + " is missing";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = folder.string() + " is not a folder";
    return false;
  }
  return OwnerAndModeTrusted(info, error, folder.string());
}

bool Sha256OfDescriptor(int fd, std::string& hex) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  std::array<unsigned char, 65536> block{};
  off_t offset = 0;
  // Errors clear ok instead of returning, so each path out of the loop still reaches
  // EVP_MD_CTX_free.
  while (ok) {
    // pread takes its own offset and leaves the descriptor's position alone, so a later reader of
    // the descriptor is not moved to the end.
    const ssize_t got = pread(fd, block.data(), block.size(), offset);
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = EVP_DigestUpdate(context, block.data(), static_cast<size_t>(got)) == 1;
    offset += got;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return false;
  hex.clear();
  // Two digits and the NUL. %02x keeps a leading zero, so byte 10 gives 0a and the 32 bytes of the
  // digest give 64 lower-case digits.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return true;
}

// The manifest's lines read "<sha256 hex>  <file name>", as sha256sum writes them.
bool ManifestAllows(const std::filesystem::path& manifest, const std::string& fileName, int fd, std::string& error) {
  std::ifstream in(manifest);
  std::string line;
  std::string expected;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hash;
    std::string name;
    fields >> hash >> name;
    // sha256sum marks binary mode with a '*' before the name.
    if (!name.empty() && name.front() == '*') name.erase(0, 1);
    // The search goes on after a match, so the last line for a name counts.
    if (name == fileName) expected = hash;
  }
  // A manifest that cannot be read yields no lines and ends here too.
  if (expected.empty()) {
    error = fileName + " is not in the manifest";
    return false;
  }
  std::string actual;
  if (!Sha256OfDescriptor(fd, actual)) {
    error = fileName + " could not be hashed";
    return false;
  }
  // Compared as text: a manifest hash in capitals does not match.
  if (actual != expected) {
    error = fileName + " does not match the manifest";
    return false;
  }
  return true;
}

}  // namespace

bool IsValidPluginName(const std::string& libName) {
  // One first character plus up to 63 more gives the limit of 64. A slash is not in the set, so a
  // name cannot point into another folder.
  static const std::regex kName("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$");
  return std::regex_match(libName, kName) && libName.find("..") == std::string::npos;
}

std::filesystem::path ApplicationFolder() {
  std::array<char, 4096> target{};
  // readlink adds no NUL; the returned length marks the end of the path.
  const ssize_t length = readlink("/proc/self/exe", target.data(), target.size() - 1);
  if (length <= 0) return {};
  return std::filesystem::path(std::string(target.data(), static_cast<size_t>(length))).parent_path();
}

int OpenTrustedPlugin(const std::string& libName, std::string& error) {
  if (!IsValidPluginName(libName)) {
    error = "invalid library name";
    return -1;
  }
  const auto application = ApplicationFolder();
  if (application.empty()) {
    error = "the application folder is unknown";
    return -1;
  }
  const auto folder = application / kPluginFolder;
  if (!FolderTrusted(application, error) || !FolderTrusted(folder, error)) return -1;
  const std::string fileName = libName + ".so";
  const auto path = folder / fileName;
  // O_NOFOLLOW makes open fail when the file itself is a symbolic link. Opening first lets the
  // checks below look at the very file that is returned, even if the path is changed meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = path.string() + " cannot be opened";
    return -1;
  }
  struct stat info {};
  bool trusted = fstat(fd, &info) == 0;
  if (!trusted) error = path.string() + " cannot be read";
  if (trusted && !S_ISREG(info.st_mode)) {
    error = path.string() + " is not a regular file";
    trusted = false;
  }
  trusted = trusted && OwnerAndModeTrusted(info, error, path.string());
  const auto manifest = folder / kManifest;
  std::error_code ignored;
  if (trusted && std::filesystem::exists(manifest, ignored)) trusted = ManifestAllows(manifest, fileName, fd, error);
  if (!trusted) {
    close(fd);
    return -1;
  }
  // The caller owns the descriptor from here and has to close it.
  return fd;
}

}  // namespace videoefx
