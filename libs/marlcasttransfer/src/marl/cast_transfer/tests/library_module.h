#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "marl/base/module/component_module.h"

extern "C" void GetComponentModules(marl::base::module::ComponentModules& out);

namespace marl::cast_transfer::test {

// A new module of `Interface` made by this library's own registration (the
// one the framework would create); null when the library registers none.
template <class Interface>
std::shared_ptr<Interface> MakeLibraryModule() {
  base::module::ComponentModules modules;
  GetComponentModules(modules);
  for (const auto& entry : modules.modules) {
    if (entry.type == std::type_index(typeid(Interface))) {
      return std::dynamic_pointer_cast<Interface>(entry.factory());
    }
  }
  return nullptr;
}

}  // namespace marl::cast_transfer::test
