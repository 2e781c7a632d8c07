#pragma once
// A package signing key of the test's own (Ed25519, made by the openssl
// tool), signing files as the release process does: a raw 64-byte signature
// beside the file, "<file>.sig".

#include <memory>
#include <string>

#include "beamora/testing/temp_dir.h"

namespace beamora::testing {

class TestPackageKey {
 public:
  TestPackageKey();
  // False when the openssl tool could not make the key.
  bool Ready() const { return !m_publicPem.empty(); }
  const std::string& PublicPem() const { return m_publicPem; }
  // Writes `file` + ".sig" (or `signature`); false when openssl failed.
  bool Sign(const std::string& file, const std::string& signature = "") const;

 private:
  std::unique_ptr<TempDir> m_dir;
  std::string m_privatePath;
  std::string m_publicPem;
};

}  // namespace beamora::testing
