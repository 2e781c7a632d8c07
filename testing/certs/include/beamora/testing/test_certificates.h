#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace beamora::testing {

// Result of a child process run by RunCommand.
struct CommandResult {
  int exitCode = -1;    // -1 when it did not start or was killed at the time limit
  bool timedOut = false;
  std::string output;   // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] looked up in PATH, no shell) with `input` on its
// standard input, and waits at most `limit`; a child still running then is
// killed by its process id. Safe to call from several threads.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the `openssl` command line with `args` (30 s at most); throws
// std::runtime_error with its output when it fails.
void RunOpenssl(const std::vector<std::string>& args);

// A certificate and its private key, as files (PEM).
struct CertificateFiles {
  std::string certificate;
  std::string privateKey;
};

// Test PKI made at run time with the `openssl` command line in a fresh
// temporary folder, removed again by the destructor. All keys are EC P-256.
//   CA          "Beamora Test CA", self-signed, the trust anchor for the rest
//   Server()    CN localhost, subjectAltName DNS:localhost, IP:127.0.0.1,
//               serverAuth, signed by the CA
//   Client()    CN beamora-test-client, clientAuth, signed by the CA
//   Untrusted() CN localhost with the same names, self-signed (no CA knows it)
//   EncryptedServerKey() the server key again, AES-256 encrypted with
//               KeyPassword()
// Creation throws std::runtime_error with openssl's output when a step fails.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& Folder() const { return m_folder; }
  std::string CaCertificate() const;  // path of the CA certificate (PEM)
  CertificateFiles Server() const;
  CertificateFiles Client() const;
  CertificateFiles Untrusted() const;
  std::string EncryptedServerKey() const;
  static std::string KeyPassword() { return "beamora-test-pass"; }

  // Contents of a file (PEM text for the paths above); empty if unreadable.
  static std::string ReadFile(const std::string& path);

 private:
  std::string Path(const char* name) const { return m_folder + "/" + name; }
  std::string m_folder;
};

}  // namespace beamora::testing
