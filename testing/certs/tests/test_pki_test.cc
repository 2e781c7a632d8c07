/*
 * Checks the certificates and keys of TestPki by asking the `openssl` command about them, so the
 * judgement doesn't come from the code that made them. Each test first probes for the command,
 * then builds its own TestPki with its own folder. Judge combines verification against that
 * object's CA with the certificate's printed text, and the other tests open keys, decrypt data and
 * look at the folder directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/test_pki.h"

using beamora::testing::CertificateFiles;
using beamora::testing::RunCommand;
using beamora::testing::TestPki;

namespace {

bool HaveOpenssl() { return RunCommand({"openssl", "version"}).exitCode == 0; }

// What `openssl` itself says of a certificate: verification against the CA
// for a purpose and a host or address, and the certificate's text.
struct Verdict {
  bool verified;
  std::string text;
};

// The certificate goes last, after the options, because `openssl verify` takes what follows them
// as files to check. The text is fetched even when verification fails, so rejected certificates
// can have their names checked too.
Verdict Judge(const TestPki& pki, const std::string& certificate, const std::vector<std::string>& check) {
  std::vector<std::string> argv = {"openssl", "verify", "-CAfile", pki.CaCertificate()};
  argv.insert(argv.end(), check.begin(), check.end());
  argv.push_back(certificate);
  const bool verified = RunCommand(argv).exitCode == 0;
  return {verified, RunCommand({"openssl", "x509", "-in", certificate, "-noout", "-text"}).output};
}

}  // namespace

TEST(TestPki, CertificatesAreWhatOpensslSaysTheyAre) {
  if (!HaveOpenssl()) BEAMORA_FIXTURE_UNAVAILABLE("no openssl command");
  TestPki pki;
  struct Case {
    const char* name;
    CertificateFiles files;
    std::vector<std::string> check;
    bool verified;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"server by name", pki.Server(), {"-purpose", "sslserver", "-verify_hostname", "localhost"}, true,
       {"CN = localhost", "DNS:localhost", "IP Address:127.0.0.1", "TLS Web Server Authentication"}},
      {"server by address", pki.Server(), {"-purpose", "sslserver", "-verify_ip", "127.0.0.1"}, true, {}},
      {"server is no client", pki.Server(), {"-purpose", "sslclient"}, false, {}},
      {"client", pki.Client(), {"-purpose", "sslclient"}, true,
       {"CN = beamora-test-client", "TLS Web Client Authentication"}},
      {"untrusted", pki.Untrusted(), {}, false, {"DNS:localhost", "IP Address:127.0.0.1"}},
      {"other address", pki.ServerFor("10.9.8.7"), {"-purpose", "sslserver", "-verify_ip", "10.9.8.7"}, true,
       {"CN = 10.9.8.7"}},
      {"other address is not loopback", pki.ServerFor("10.9.8.7"), {"-verify_ip", "127.0.0.1"}, false, {}},
      {"address from an unknown CA", pki.ServerFor("127.0.0.9", false), {"-verify_ip", "127.0.0.9"}, false, {}},
  };
  for (const auto& c : cases) {
    const Verdict verdict = Judge(pki, c.files.certificate, c.check);
    EXPECT_EQ(verdict.verified, c.verified) << c.name;
    for (const auto& text : c.texts) EXPECT_NE(verdict.text.find(text), std::string::npos) << c.name << ": " << text;
    // Shows that the key file parses and needs no password; it doesn't compare the key with the
    // certificate.
    EXPECT_EQ(RunCommand({"openssl", "pkey", "-in", c.files.privateKey, "-noout"}).exitCode, 0) << c.name;
  }
  EXPECT_EQ(pki.Server().certificate, pki.Server().certificate);  // made once
  // Paths differ because each call takes the next serial for its file name.
  EXPECT_NE(pki.ServerFor("10.9.8.7").certificate, pki.ServerFor("10.9.8.7").certificate);
}

TEST(TestPki, EncryptedKeyOpensOnlyWithThePassword) {
  if (!HaveOpenssl()) BEAMORA_FIXTURE_UNAVAILABLE("no openssl command");
  TestPki pki;
  const std::string key = pki.EncryptedServerKey();
  // The PEM header of a password-protected key contains this word.
  EXPECT_NE(TestPki::ReadFile(key).find("ENCRYPTED"), std::string::npos);
  EXPECT_EQ(RunCommand({"openssl", "pkey", "-in", key, "-passin", "pass:" + TestPki::KeyPassword(), "-noout"}).exitCode,
            0);
  // Without this check, a key stored in the clear could pass the one above, as openssl would not
  // need the password.
  EXPECT_NE(RunCommand({"openssl", "pkey", "-in", key, "-passin", "pass:wrong", "-noout"}).exitCode, 0);
}

TEST(TestPki, RsaCaDecryptsWhatItsCertificateEncrypted) {
  if (!HaveOpenssl()) BEAMORA_FIXTURE_UNAVAILABLE("no openssl command");
  TestPki pki("Another Test CA");
  EXPECT_NE(RunCommand({"openssl", "x509", "-in", pki.CaCertificate(), "-noout", "-subject"}).output.find(
                "Another Test CA"),
            std::string::npos);
  const CertificateFiles rsa = pki.RsaCa("Test Encryption CA");
  // The length is given because the text holds a zero byte: 6 + 1 + 4 = 11. Without it the string
  // would stop after 6 characters, and the test would not show that binary data survives the
  // pipes.
  const std::string plain("secret\0text", 11);
  const auto sealed = RunCommand({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", rsa.certificate}, plain);
  ASSERT_EQ(sealed.exitCode, 0) << sealed.output;
  // An RSA result is as long as the modulus: 2048 bits / 8 = 256 bytes.
  EXPECT_EQ(sealed.output.size(), 256u);
  EXPECT_EQ(TestPki::RsaDecrypt(rsa.privateKey, sealed.output), plain);
  // Twelve bytes are no valid cipher for a 256-byte modulus, so openssl fails and RsaDecrypt
  // throws.
  EXPECT_THROW(TestPki::RsaDecrypt(rsa.privateKey, "not a cipher"), std::runtime_error);
}

TEST(TestPki, FolderGoesWithThePki) {
  if (!HaveOpenssl()) BEAMORA_FIXTURE_UNAVAILABLE("no openssl command");
  std::string folder;
  {
    TestPki pki;
    folder = pki.Folder();
    // Adds files beyond the CA's, so the removal has to deal with certificates made later as well.
    pki.Server();
    EXPECT_TRUE(std::filesystem::exists(folder + "/ca.crt"));
  }
  // The inner block has ended, so the destructor has run; the path was copied out beforehand.
  EXPECT_FALSE(std::filesystem::exists(folder));
}
