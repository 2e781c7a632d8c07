#pragma once
// The calls the rows of data/km3_linux_wire.csv name, registered by the test
// files that own them: one call per operation with the row's arguments.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "km3/km3_if_linux.h"

namespace usblink_test {

using WireArgs = std::vector<long>;
using WireCall = std::function<bool(usblink::Km3IfLinux&, const WireArgs&)>;

inline std::map<std::string, WireCall>& WireCalls() {
  static std::map<std::string, WireCall> calls;
  return calls;
}

// A row's number as the enumeration an operation takes.
template <typename E>
E As(long value) {
  return static_cast<E>(value);
}

// For a namespace-scope constant: registered before any test runs.
inline bool AddWireCalls(const std::map<std::string, WireCall>& calls) {
  WireCalls().insert(calls.begin(), calls.end());
  return true;
}

}  // namespace usblink_test
