#pragma once
// What a built library registers with the framework's module list.

#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace beamora::testing {

// The app-type sets of `library`'s entries for the interface `type`, in
// registration order (empty when it registers none). The library is loaded
// (RTLD_LOCAL) and stays loaded: its registry lives for the process. A
// library that does not load or has no module list fails the test and
// answers nothing.
std::vector<std::set<std::string>> RegisteredAppTypes(const std::string& library, const std::type_index& type);

}  // namespace beamora::testing
