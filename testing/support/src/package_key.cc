/*
 * Makes an Ed25519 key pair with the openssl program and signs files with it. The constructor
 * writes both keys into a temporary folder of the object's own and keeps the public one as text.
 * Sign reads the private key from that folder, so it depends on the constructor's run having
 * succeeded.
 */
#include "beamora/testing/package_key.h"

#include <unistd.h>

#include "beamora/testing/process.h"

namespace beamora::testing {

namespace {
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

// The object's address keeps the folders of keys that live at the same time apart.
TestPackageKey::TestPackageKey()
    : m_dir(std::make_unique<TempDir>("package_key_" + std::to_string(reinterpret_cast<uintptr_t>(this)))) {
  m_privatePath = (m_dir->path / "key.pem").string();
  const std::string publicPath = (m_dir->path / "public.pem").string();
  int status = -1;
  ShellOutput("openssl genpkey -algorithm ed25519 -out " + Quoted(m_privatePath) + " 2>/dev/null && openssl pkey -in " +
                  Quoted(m_privatePath) + " -pubout -out " + Quoted(publicPath) + " 2>/dev/null",
              &status);
  if (status == 0) m_publicPem = ReadFile(publicPath);
}

bool TestPackageKey::Sign(const std::string& file, const std::string& signature) const {
  const std::string out = signature.empty() ? file + ".sig" : signature;
  int status = -1;
  ShellOutput("openssl pkeyutl -sign -rawin -inkey " + Quoted(m_privatePath) + " -in " + Quoted(file) + " -out " +
                  Quoted(out) + " 2>/dev/null",
              &status);
  return status == 0;
}

}  // namespace beamora::testing
