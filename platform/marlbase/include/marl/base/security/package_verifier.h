#pragma once

// The one check of a downloaded package before anything opens or installs
// it: a regular file (no symbolic link) of the expected size and digests,
// carrying a detached Ed25519 signature by one of the keys pinned in the
// build (data/package_keys/*.pem).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::security {

struct PackageExpectation {
  int64_t size = -1;              // bytes; < 0: not checked
  std::string md5;                // hex text in either case; empty: not checked
  std::optional<uint32_t> crc32;  // zlib's CRC-32; none: not checked
  std::string signaturePath;      // the raw 64-byte signature; empty: "<path>.sig"
};

struct PackageVerdict {
  bool ok = false;
  int code = 900599;   // 900200 when ok
  std::string reason;  // empty when ok
};

class MARLBASE_EXPORT PackageVerifier {
 public:
  // Reads the file once. Reasons: "not a regular file", "unreadable",
  // "size mismatch", "md5 mismatch", "crc32 mismatch", "signature missing",
  // "signature size", "bad signature" and, with no key pinned,
  // "signature check not available".
  static PackageVerdict Verify(const std::string& path, const PackageExpectation& expectation);

  // Checks a bundle or folder: "Contents/manifest.sha256" (the sha256sum
  // format, relative paths only), signed by "Contents/manifest.sha256.sig"
  // as Verify signs a file, lists every regular file of the tree with its
  // SHA-256; no extra file, no symbolic link, nothing but files and folders.
  // Reasons: "not a folder", "signature check not available" (no key, or no
  // signature), "signature mismatch", "manifest refused", "digest mismatch",
  // "extra file", "missing file", "symlink in tree", "not a regular file";
  // those about one entry name it after ": ".
  static PackageVerdict VerifyTree(const std::string& root);

  // The manifest's entries, relative path to lower-case hex SHA-256; none
  // when a line is malformed, a path is absolute, holds an empty, "." or ".."
  // component or a backslash, or is listed twice.
  static std::optional<std::map<std::string, std::string>> ReadTreeManifest(const std::string& text);

  // Lower-case hex MD5 of a file; empty when it cannot be read.
  static std::string GetFileMd5(const std::string& path);

  // Test hooks, refused (false, nothing changes) in builds without tests.
  // Trusts one more public key (PEM) for this process; the key set pinned
  // in the build is kept. Empty text forgets the keys added here.
  static bool AddTrustedKeyForTesting(const std::string& pem);
  // Ignores the keys pinned in the build while true.
  static void IgnorePinnedKeysForTesting(bool ignore);
};

}  // namespace marl::base::security
