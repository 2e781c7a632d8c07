#pragma once
// Records the ultrasound module hands to the application.

#include <string>

namespace marl::ultrasound {

// One room found by sound; two records name the same room when both fields
// are equal.
struct DetectInfo {
  std::string ip;         // dotted IPv4 address decoded from the code
  std::string secretKey;  // the nine-character code as heard

  bool operator==(const DetectInfo&) const = default;
};

// Four texts; no operation fills the module's list of them.
struct ShareDeviceInfo {
  std::string info1;
  std::string info2;
  std::string info3;
  std::string shareKey;

  bool operator==(const ShareDeviceInfo&) const = default;
};

}  // namespace marl::ultrasound
