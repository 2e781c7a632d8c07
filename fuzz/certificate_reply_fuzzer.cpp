// The device-certificate answer a UCP peer sends: the body reader and the
// check of the certificate against a key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "marl/cast_transfer/ucp/device_certificate.h"
#include "quiet_logs.h"

namespace {

// One key for every input: the check parses the certificate whatever it is.
const std::string& Key() {
  static const std::string key = [] {
    std::string made, csr;
    marl::cast_transfer::ucp::MakeDeviceRequest("FUZZ00000000", made, csr);
    return made;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto reply = marl::cast_transfer::ucp::ParseCertificateReply(body);
  if (reply.valid && reply.event == "certificate") {
    (void)marl::cast_transfer::ucp::CertificateMatchesKey(reply.certificate, Key());
  }
  return 0;
}
