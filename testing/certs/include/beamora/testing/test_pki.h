#pragma once
// The one maker of test certificates.

#include <mutex>
#include <string>

#include "beamora/testing/command.h"

namespace beamora::testing {

// A certificate and its private key, as files (PEM).
struct CertificateFiles {
  std::string certificate;
  std::string privateKey;
};

// A test PKI made at run time with the `openssl` command line in a fresh
// temporary folder, removed again by the destructor. The CA is made by the
// constructor, every other certificate at its first request (later requests
// answer the same files). Keys are EC P-256 unless said otherwise. Every
// method is thread-safe; a failing openssl step throws std::runtime_error
// with openssl's output.
//   CA          `caName` ("Beamora Test CA"), self-signed, the trust anchor
//   Server()    CN localhost, subjectAltName DNS:localhost, IP:127.0.0.1,
//               serverAuth, signed by the CA
//   Client()    CN beamora-test-client, clientAuth, signed by the CA
//   Untrusted() CN localhost with the same names, self-signed (no CA knows it)
//   EncryptedServerKey() the server key again, AES-256 encrypted with
//               KeyPassword(); EncryptedClientKey() the client key so
//   ExpiredServer() the server's names, signed by the CA, valid only in 2020
//   ServerFor(address) CN and subjectAltName IP:<address> only, serverAuth,
//               signed by the CA, or with `trusted` false by a fresh CA that
//               nothing trusts; new files at every call
//   RsaCa(name) a self-signed RSA 2048 CA certificate and its key; new
//               files at every call
//   SignCsr(pem, days) a client certificate for a request, by the CA
class TestPki {
 public:
  explicit TestPki(const std::string& caName = "Beamora Test CA");
  // The PKI kept in `folder` (made when missing): files already there are
  // used as they are, and the folder stays after the destructor.
  TestPki(const std::string& caName, const std::string& folder);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& Folder() const { return m_folder; }
  std::string CaCertificate() const;  // path of the CA certificate (PEM)
  std::string CaPem() const;          // its text
  CertificateFiles Server() const;
  CertificateFiles Client() const;
  CertificateFiles Untrusted() const;
  std::string EncryptedServerKey() const;
  std::string EncryptedClientKey() const;
  CertificateFiles ExpiredServer() const;
  static std::string KeyPassword() { return "beamora-test-pass"; }
  CertificateFiles ServerFor(const std::string& address, bool trusted = true) const;
  CertificateFiles RsaCa(const std::string& commonName) const;
  // Signs a PKCS#10 request (PEM) with the CA as a client certificate valid
  // for `days`, through `openssl x509 -req`; the certificate's PEM text.
  std::string SignCsr(const std::string& csrPem, int days) const;

  // Contents of a file (PEM text for the paths above); empty if unreadable.
  static std::string ReadFile(const std::string& path);
  // PKCS#1 v1.5 decryption of `cipher` with the RSA private key file `key`
  // (openssl pkeyutl); throws std::runtime_error when it fails.
  static std::string RsaDecrypt(const std::string& key, const std::string& cipher);

 private:
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  // Makes the files of `name` once with `make`.
  CertificateFiles Once(const std::string& name, void (TestPki::*make)(const std::string&) const) const;
  void MakeServer(const std::string& name) const;
  void MakeClient(const std::string& name) const;
  void MakeUntrusted(const std::string& name) const;
  void MakeEncryptedServerKey(const std::string& name) const;
  void MakeEncryptedClientKey(const std::string& name) const;
  void MakeExpiredServer(const std::string& name) const;
  void SignLeaf(const std::string& name, const std::string& subject, const std::string& extensions,
                const std::string& caCertificate, const std::string& caKey) const;

  std::string m_folder;
  bool m_keep = false;
  mutable std::recursive_mutex m_mutex;
  mutable int m_serial = 1;
};

// The test PKI of the whole process ("Beamora Test CA"), made at first use;
// its folder is removed at exit. Its CA is the one equipment certificate
// every test installs for the RPC client's TLS factory, which is made once
// per process and keeps the trust it was made with.
const TestPki& SharedTestPki();

}  // namespace beamora::testing
