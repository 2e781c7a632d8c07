// Bundle manifest reader: any text gives either nothing or entries whose
// paths are relative, free of "." and ".." components, and whose digests are
// 64 lower-case hex digits.
#include <string>

#include "fuzz_input.h"
#include "marl/base/security/package_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entries = marl::base::security::PackageVerifier::ReadTreeManifest(text);
  if (!entries) return 0;
  for (const auto& [path, digest] : *entries) {
    BEAMORA_FUZZ_CHECK(!path.empty() && path.front() != '/');
    BEAMORA_FUZZ_CHECK(("/" + path + "/").find("/../") == std::string::npos);
    BEAMORA_FUZZ_CHECK(("/" + path + "/").find("/./") == std::string::npos);
    BEAMORA_FUZZ_CHECK(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  return 0;
}
