// The start function the program calls once it has loaded this library.
// BEAMORA_TEST_PACKAGE_KEY: a PEM public key file the test wrote, trusted for
// packages beside the build's own; refused in builds without tests.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "marl/base/security/package_verifier.h"

namespace {

std::string ReadNamed(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) std::fprintf(stderr, "testability: %s names an empty or unreadable file\n", variable);
  return text.str();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void somain() {
  if (const std::string key = ReadNamed("BEAMORA_TEST_PACKAGE_KEY"); !key.empty()) {
    const bool trusted = marl::base::security::PackageVerifier::AddTrustedKeyForTesting(key);
    std::fprintf(stderr, "testability: package key %s\n", trusted ? "trusted" : "refused");
  }
}
