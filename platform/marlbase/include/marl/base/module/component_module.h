#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "marl/base/module/module.h"

// Module registration. Every framework library (and the application) keeps
// its own registry, filled by static initialisers while it loads, and exports
// one `extern "C" void GetComponentModules(ComponentModules&)` (define it with
// MARL_EXPORT_COMPONENT_MODULES() in exactly one source file of the library).
// The registry functions are inline with hidden visibility, so each shared
// library compiles its own registry and the dynamic linker never merges them.
// The framework calls each loaded library's GetComponentModules through that
// library's own handle.

#ifndef MARL_BUILD_COMMIT
#define MARL_BUILD_COMMIT "00000000"
#endif

namespace marl::base::module {

using ModuleFactory = std::function<std::shared_ptr<Module>()>;

// One registration: interface type, factory, app types the module is made for
// (the empty text is a key like any other).
struct ComponentModuleEntry {
  std::type_index type;
  ModuleFactory factory;
  std::set<std::string> appTypes;
};

// What GetComponentModules fills: the build text, then the entries in
// registration order.
struct ComponentModules {
  std::string version;
  std::vector<ComponentModuleEntry> modules;
};

using ComponentModuleRegistry = std::vector<ComponentModuleEntry>;

// This library's registry: made on first use (thread-safe), never destroyed.
__attribute__((visibility("hidden"))) inline ComponentModuleRegistry& ComponentModuleList() {
  static auto* registry = new ComponentModuleRegistry;
  return *registry;
}

// Appends one entry with copies of the arguments; answers true.
__attribute__((visibility("hidden"))) inline bool RegisterComponentModule(ComponentModuleRegistry& registry,
                                                                          const std::type_index& type,
                                                                          ModuleFactory factory,
                                                                          std::set<std::string> appTypes) {
  registry.push_back(ComponentModuleEntry{type, std::move(factory), std::move(appTypes)});
  return true;
}

// The same, into this library's own list.
__attribute__((visibility("hidden"))) inline bool RegisterComponentModule(const std::type_index& type,
                                                                          ModuleFactory factory,
                                                                          std::set<std::string> appTypes) {
  return RegisterComponentModule(ComponentModuleList(), type, std::move(factory), std::move(appTypes));
}

// Replaces `out` with the build text "unknown(b=,c=<commit>,asan=0)" and a copy
// of `registry`.
__attribute__((visibility("hidden"))) inline void FillComponentModules(ComponentModules& out,
                                                                       const ComponentModuleRegistry& registry) {
  std::vector<ComponentModuleEntry> copy;
  copy.reserve(registry.size());
  copy.insert(copy.end(), registry.begin(), registry.end());
  out.version = fmt::format("{}(b={},c={},asan={})", "unknown", "", MARL_BUILD_COMMIT, 0);
  out.modules = std::move(copy);
}

// The registry operations under the names the libraries' registration units
// use: the list, one registration, and what GetComponentModules hands out.
__attribute__((visibility("hidden"))) inline ComponentModuleRegistry& GetModuleFactoryList() {
  return ComponentModuleList();
}
__attribute__((visibility("hidden"))) inline bool RegisterModuleFactory(ComponentModuleRegistry& registry,
                                                                        const std::type_index& type,
                                                                        ModuleFactory factory,
                                                                        std::set<std::string> appTypes) {
  return RegisterComponentModule(registry, type, std::move(factory), std::move(appTypes));
}
__attribute__((visibility("hidden"))) inline void MakeComponentDescriptor(const ComponentModuleRegistry& registry,
                                                                          ComponentModules& out) {
  FillComponentModules(out, registry);
}

// The exported symbol's type.
using GetComponentModulesFunction = void (*)(ComponentModules&);
inline constexpr const char* kGetComponentModulesSymbol = "GetComponentModules";

}  // namespace marl::base::module

// The same mechanism under the other spellings the libraries use.
namespace marl::common {
using marl::base::module::ComponentModuleEntry;
using marl::base::module::ComponentModules;
using marl::base::module::RegisterComponentModule;
__attribute__((visibility("hidden"))) inline marl::base::module::ComponentModuleRegistry& GetComponentModuleRegistry() {
  return marl::base::module::ComponentModuleList();
}
}  // namespace marl::common

// Registers `Interface` with a factory making `Implementation` for the listed
// app types, from a static initialiser of the current source file.
#define MARL_REGISTER_COMPONENT_MODULE_CAT2(a, b) a##b
#define MARL_REGISTER_COMPONENT_MODULE_CAT(a, b) MARL_REGISTER_COMPONENT_MODULE_CAT2(a, b)
#define MARL_REGISTER_COMPONENT_MODULE(Interface, Implementation, ...)                                      \
  [[maybe_unused]] static const bool MARL_REGISTER_COMPONENT_MODULE_CAT(marlRegistered_, __LINE__) =       \
      ::marl::base::module::RegisterComponentModule(                                                       \
          ::marl::base::module::ComponentModuleList(), std::type_index(typeid(Interface)),                \
          []() -> std::shared_ptr<::marl::base::module::Module> { return std::make_shared<Implementation>(); }, \
          std::set<std::string>{__VA_ARGS__})

// Defines this library's exported GetComponentModules.
#define MARL_EXPORT_COMPONENT_MODULES()                                                            \
  extern "C" __attribute__((visibility("default"))) void GetComponentModules(                      \
      ::marl::base::module::ComponentModules& out) {                                               \
    ::marl::base::module::FillComponentModules(out, ::marl::base::module::ComponentModuleList()); \
  }
