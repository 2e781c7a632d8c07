#pragma once

// Device certificates of UCP clients that authenticate as a device. The
// exchange is this system's own: after the link opens the client sends
// "/devctl/certificate/tls-csr/report" {"csr":"<PEM>","cn":"<client id>"}; the
// peer answers on "/devctl/certificate/tls-crt/set" with "waiting", "error" or
// {"event":"certificate","code":0,"certificate":"<PEM>"}. A certificate for
// the request's key is kept with the key, in memory only, and presented on
// every later connection to the same peer.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <map>

namespace marl::cast_transfer::ucp {

inline constexpr char kCertificateRequestPath[] = "/devctl/certificate/tls-csr/report";
inline constexpr auto kCertificateAnswerTimeout = std::chrono::seconds(10);

struct DeviceIdentity {
  std::string keyPem;
  std::string certificatePem;
};

// Process-wide, keyed by (peer address, port, serial number). Never written
// to disk or logged. Thread-safe.
class DeviceCertificateStore {
 public:
  static DeviceCertificateStore& Instance();
  std::optional<DeviceIdentity> Find(const std::string& address, int port, const std::string& sn) const;
  void Store(const std::string& address, int port, const std::string& sn, DeviceIdentity identity);
  // True when there was an entry.
  bool Drop(const std::string& address, int port, const std::string& sn);

 private:
  using Key = std::tuple<std::string, int, std::string>;
  mutable std::mutex m_mutex;
  std::map<Key, DeviceIdentity> m_entries;
};

// A fresh key and signing request for `clientId` from the certificate
// library; false ("device certificate not made" logged) when either is
// missing. The library's lines go to the module's log.
bool MakeDeviceRequest(const std::string& clientId, std::string& keyPem, std::string& csrPem);
// The request's body.
std::string CertificateRequestBody(const std::string& csrPem, const std::string& clientId);

// A "/devctl/certificate/tls-crt/set" body.
struct CertificateReply {
  bool valid = false;  // a JSON object with a string "event"
  std::string event;
  int code = 0;
  std::string certificate;  // of "certificate"
};
CertificateReply ParseCertificateReply(const std::string& body);

// The certificate parses as X.509 and carries the public key of `keyPem`.
bool CertificateMatchesKey(const std::string& certificatePem, const std::string& keyPem);

// Wipes a secret text in place and empties it.
void WipeSecret(std::string& secret);

}  // namespace marl::cast_transfer::ucp
