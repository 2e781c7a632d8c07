#pragma once

// A module made by the factory a loaded framework library registers: its
// GetComponentModules is read through the library's own handle (the library
// must already be loaded, e.g. linked into the program).

#include <dlfcn.h>

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "marl/base/module/component_module.h"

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

}  // namespace beamora::testing
