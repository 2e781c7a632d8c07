#pragma once

// The capability report a UCP client channel carries once the room has
// authenticated it, and the system-language probe.

#include <string>
#include <vector>

namespace marl::cast_connect {

inline constexpr char kCapabilityReportUrl[] = "/castproxy/v1/capability/report";

// The keys present in one report; an empty optional text is left out.
struct CapabilityReport {
  std::vector<std::string> capability;  // in the order added
  std::string devname;
  bool withHwVersion = false;  // hwversion and hwversion2
  std::string hwversion;
  std::string hwversion2;
  bool withMac = false;
  std::string mac;
};

// Compact JSON, keys in ascending byte order, non-ASCII written as UTF-8;
// invalid UTF-8 is replaced (U+FFFD), never thrown.
std::string BuildCapabilityReport(const CapabilityReport& report);

// The user's first preferred language ("zh-Hans-CN", "en-GB") from the
// locale environment; the first non-empty answer is kept for the process.
std::string GetSystemLanguage();

}  // namespace marl::cast_connect
