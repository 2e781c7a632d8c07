#pragma once

// A module made by the factory a loaded framework library registers: its
// GetComponentModules is read through the library's own handle (the library
// must already be loaded, e.g. linked into the program).

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"

namespace beamora::testing {

// Empty when the library is not loaded or registers no `Interface`.
template <typename Interface>
std::shared_ptr<Interface> ModuleFromLibrary(const char* libraryPath) {
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  auto get = reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
      dlsym(library, marl::base::module::kGetComponentModulesSymbol));
  dlclose(library);  // the program's own reference keeps it loaded
  if (!get) return nullptr;
  marl::base::module::ComponentModules modules;
  get(modules);
  for (auto& entry : modules.modules) {
    if (entry.type == std::type_index(typeid(Interface))) {
      return std::dynamic_pointer_cast<Interface>(entry.factory());
    }
  }
  return nullptr;
}

// What the library at `libraryPath` registers (it stays loaded for the
// process); empty with *error set when it cannot be loaded or lists nothing.
inline marl::base::module::ComponentModules ComponentModulesOf(const char* libraryPath, std::string* error = nullptr) {
  marl::base::module::ComponentModules modules;
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  auto get = library ? reinterpret_cast<marl::base::module::GetComponentModulesFunction>(
                           dlsym(library, marl::base::module::kGetComponentModulesSymbol))
                     : nullptr;
  if (get) {
    get(modules);
  } else if (error) {
    *error = library ? "no module list" : dlerror();
  }
  return modules;
}

// Loads `libraryPath` (kept loaded for the process), makes every module it
// registers (those `keep` accepts, when given) and files each with the module
// manager, in the library's order; the modules made, to be started and
// stopped by the caller. Empty with *error set when the library cannot be
// loaded.
inline std::vector<std::shared_ptr<marl::base::module::Module>> FileModulesOfLibrary(
    const char* libraryPath, std::string* error = nullptr,
    const std::function<bool(const marl::base::module::ComponentModuleEntry&)>& keep = {}) {
  std::string why;
  auto modules = ComponentModulesOf(libraryPath, &why);
  if (!why.empty()) {
    if (error) *error = why;
    return {};
  }
  std::vector<std::shared_ptr<marl::base::module::Module>> made;
  for (auto& entry : modules.modules) {
    if (keep && !keep(entry)) continue;
    auto module = entry.factory();
    marl::base::module::ModuleManager::GetInstance()->Add(entry.type, module);
    made.push_back(std::move(module));
  }
  return made;
}

}  // namespace beamora::testing
