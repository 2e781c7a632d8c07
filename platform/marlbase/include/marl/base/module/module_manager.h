#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "marl/base/marlbase_export.h"
#include "marl/base/module/module.h"

namespace marl::base::module {

// The process's modules, filed by interface type. Lookups are thread-safe
// and may run on any thread. The `flag` argument of the lookups is accepted
// for the callers' spellings and changes nothing.
class MARLBASE_EXPORT ModuleManager {
 public:
  static ModuleManager* GetInstance();

  // The module filed under `type`; throws MarlException("module not init",
  // 902001) when there is none.
  std::shared_ptr<Module> Get(const std::type_index& type, bool flag = false) const;
  // The module of interface T, cast to T; throws 902001 when absent.
  template <typename T>
  std::shared_ptr<T> Get(bool flag = false) const {
    auto found = std::dynamic_pointer_cast<T>(Get(std::type_index(typeid(T)), flag));
    if (!found) ThrowNotInit();
    return found;
  }

  // The non-throwing lookup: an empty reference when absent.
  std::weak_ptr<Module> TryGet(const std::type_index& type, bool flag = false) const noexcept;
  template <typename T>
  std::weak_ptr<T> TryGet(bool flag = false) const noexcept {
    return std::dynamic_pointer_cast<T>(TryGet(std::type_index(typeid(T)), flag).lock());
  }

  // The app type the framework was started with (empty before a start and
  // for the desktop application).
  std::string GetAppMode() const;

  // Framework side (Entry2). Creates, in library load order and registry
  // order, every module registered for `appType` by the loaded libraries'
  // GetComponentModules; a type registered twice keeps its first module.
  // Answers the created modules in creation order. A throwing factory
  // propagates after the modules made so far are kept.
  std::vector<std::shared_ptr<Module>> CreateModules(const std::string& appType);
  // Files a module directly (tests, the application's own modules).
  void Add(const std::type_index& type, std::shared_ptr<Module> module);
  // The demangled name of the interface `module` is filed under
  // ("marl::cast::Cast"); empty when it is not filed.
  std::string InterfaceName(const std::shared_ptr<Module>& module) const;
  // Modules in creation order.
  std::vector<std::shared_ptr<Module>> Modules() const;
  // Forgets every module and the app type.
  void Clear();

 private:
  ModuleManager() = default;
  [[noreturn]] static void ThrowNotInit();

  mutable std::mutex m_mutex;
  std::string m_appMode;
  std::vector<std::pair<std::type_index, std::shared_ptr<Module>>> m_modules;
};

}  // namespace marl::base::module
