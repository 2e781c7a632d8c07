// Bodies a UCP peer sends: the event reader and the log redaction.
#include <cstddef>
#include <cstdint>
#include <string>

#include "marl/cast_transfer/ucp/ucp_auth.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)marl::cast_transfer::ucp::ParsePeerEvent(body);
  (void)marl::cast_transfer::ucp::RedactSecrets(body);
  return 0;
}
