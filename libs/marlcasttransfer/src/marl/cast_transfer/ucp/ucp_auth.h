#pragma once

// Texts of the UCP authentication exchange: the report a client sends, the
// peer's events, and the log form of message bodies. Pure functions, safe
// on any thread.

#include <string>
#include <vector>

#include "marl/base/json/json_redact.h"
#include "marl/base/net/network_info.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer::ucp {

inline constexpr char kAuthReportPath[] = "/castproxy/v1/auth/report";
inline constexpr char kEventNotifyPath[] = "/castproxy/v1/event/notify";
inline constexpr char kCertificateSetPath[] = "/devctl/certificate/tls-crt/set";

// What the report says about this computer.
struct LocalIdentity {
  std::string name;
  std::string ip;
  std::string mac;  // twelve upper-case hex digits
};

// The first card, preferring the lower non-zero card kinds (kinds 0 last,
// names in order within a kind), that has both an IPv4 address and a MAC.
LocalIdentity SelectLocalIdentity(const std::vector<marl::base::net::NetCardInfo>& cards);
// The device name of the platform information and the card above.
LocalIdentity CurrentLocalIdentity();

// The compact JSON body of "/castproxy/v1/auth/report". `token` is used (type
// "token") when not empty and authType is not 2. "pincode" is the PIN of
// `netInfo` or empty: there is no built-in PIN.
std::string BuildAuthReport(const NetInfo& netInfo, const LocalIdentity& identity, const std::string& token);

// A peer event {"event":"<name>","code":<int>[,"token":"..."]}.
struct PeerEvent {
  bool valid = false;
  std::string event;
  int code = 0;
  std::string token;
};
PeerEvent ParsePeerEvent(const std::string& body);

// `body` for a log line, secrets removed (the framework's one redaction).
using marl::base::json::RedactSecrets;

}  // namespace marl::cast_transfer::ucp
