/*
 * Loads a shared library, asks it for its component modules through its exported entry point and
 * collects the app types of those registered under the given type. A failed load or lookup is
 * reported as a test failure and gives an empty result.
 */
#include "beamora/testing/component_modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "marl/base/module/component_module.h"

namespace beamora::testing {

std::vector<std::set<std::string>> RegisteredAppTypes(const std::string& library, const std::type_index& type) {
  std::vector<std::set<std::string>> appTypes;
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << dlerror();
    return appTypes;
  }
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      dlsym(handle, marl::base::module::kGetComponentModulesSymbol));
  if (get == nullptr) {
    ADD_FAILURE() << library << " has no module list";
    return appTypes;
  }
  marl::base::module::ComponentModules modules;
  get(modules);
  for (const auto& entry : modules.modules) {
    // Each matching entry adds its own set, so repeated registrations stay visible.
    if (entry.type == type) appTypes.push_back(entry.appTypes);
  }
  return appTypes;
}

}  // namespace beamora::testing
