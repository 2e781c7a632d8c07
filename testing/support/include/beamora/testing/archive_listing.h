#pragma once
// An archive's entries as 7-Zip (p7zip) lists them: a reader that shares no
// code with the framework's archive writer.

#include <set>
#include <string>

namespace beamora::testing {

// The paths of `archive`'s entries; `methods`, when given, receives each
// entry's method followed by ';'. A failing listing is a test failure.
std::set<std::string> Listed7z(const std::string& archive, std::string* methods = nullptr);

}  // namespace beamora::testing
