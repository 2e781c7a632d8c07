/*
 * Builds the framework's modules and those offered by libraries already loaded into the process,
 * and keeps them in one mutex-guarded list keyed by interface type. CreateModules fills the list:
 * it adds the built-in modules first, then walks the loaded objects, asks each one that exports
 * its own registration function for entries, and runs the factories that match the app type. Get
 * and TryGet search the same list, and Clear empties it. Factories and module destructors run with
 * the mutex released, because both may come back to the manager for a lookup.
 */
#include "marl/base/module/module_manager.h"

#include <cxxabi.h>

#include <cstdlib>

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/app_communication/app_communication.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "marl/base/result_code.h"
#include "marl/sm_audit/sm_audit.h"

namespace marl::base::module {

namespace {

constexpr const char* kTag = "marl.base.module";

// Names of the loaded objects in load order; "" is the program itself.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  // The names are copied out during the walk so that dlopen is called only after it has ended, not
  // inside the loader's callback.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name ? info->dlpi_name : "");
        // A nonzero return would end the walk at this object.
        return 0;
      },
      &names);
  return names;
}

// The object's own GetComponentModules, or null. dlsym on a handle also
// searches the object's dependencies, so the symbol found must lie in the
// object itself.
GetComponentModulesFunction OwnGetComponentModules(void* handle) {
  // For the program's own handle this searches the libraries loaded with it as well, so a
  // library's function can turn up here under the program's name.
  void* symbol = dlsym(handle, kGetComponentModulesSymbol);
  if (!symbol) return nullptr;
  link_map* own = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
  Dl_info info{};
  link_map* holder = nullptr;
  // dladdr1 gives the link map of the object that contains the symbol. If it is not the handle's
  // own, the function belongs to a dependency, which gets its own turn in the walk; accepting it
  // here would register its modules twice.
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) {
    return nullptr;
  }
  return reinterpret_cast<GetComponentModulesFunction>(symbol);
}

// Asks the loaded objects for their module entries, in load order. That order decides which
// library wins when two register the same type.
std::vector<ComponentModules> CollectRegistrations() {
  std::vector<ComponentModules> all;
  bool programSeen = false;
  for (const auto& name : LoadedObjects()) {
    if (name.empty()) {
      // An empty name is opened as the program itself, so a second one would collect the program's
      // modules again.
      if (programSeen) continue;
      programSeen = true;
    }
    // RTLD_NOLOAD only takes a reference on an object that is already in the process. It yields
    // null rather than loading anything, and dlclose below gives that reference back.
    void* handle = dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    if (auto get = OwnGetComponentModules(handle)) {
      ComponentModules modules;
      get(modules);
      all.push_back(std::move(modules));
    }
    dlclose(handle);
  }
  return all;
}

}  // namespace

Module::~Module() = default;
void Module::OnStart() {}
void Module::OnResume() {}
void Module::OnPause() {}
void Module::OnStop() {}

ModuleManager* ModuleManager::GetInstance() {
  static auto* instance = new ModuleManager;  // never destroyed: used at exit
  return instance;
}

void ModuleManager::ThrowNotInit() {
  throw exception::MarlException(result::kModuleNotInitText, result::kModuleNotInit);
}

// Returns the first module registered under exactly this type, or throws kModuleNotInit. The inner
// block ends the lock before the throw. The bool does not affect the search.
std::shared_ptr<Module> ModuleManager::Get(const std::type_index& type, bool) const {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [filed, module] : m_modules) {
      if (filed == type) return module;
    }
  }
  ThrowNotInit();
}

// The non-throwing lookup: an unregistered type gives an empty weak_ptr, for which expired() is
// true. CreateModules uses that as its test for a free slot.
std::weak_ptr<Module> ModuleManager::TryGet(const std::type_index& type, bool) const noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [filed, module] : m_modules) {
    if (filed == type) return module;
  }
  return {};
}

std::string ModuleManager::GetAppMode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_appMode;
}

// Returns only the modules made by this call, in creation order. Types already in the list are
// skipped, so a second call without Clear does not rebuild them, though it does replace the app
// mode.
std::vector<std::shared_ptr<Module>> ModuleManager::CreateModules(const std::string& appType) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before anything is constructed, so a module's constructor can already read GetAppMode.
    m_appMode = appType;
  }
  auto logger = log::LogManager::GetCommonLogger(kTag);
  std::vector<std::shared_ptr<Module>> created;
  // The framework's own modules, for every app type, before any library's:
  // library constructors may look them up.
  const std::type_index helperType(typeid(app_communication::AppHelper));
  if (TryGet(helperType).expired()) {
    auto helper = app_communication::detail::MakeAppHelper(appType);
    // Added before the next module is built, so that later constructors can find it.
    Add(helperType, helper);
    created.push_back(std::move(helper));
  }
  const std::type_index communicationType(typeid(app_communication::AppCommunication));
  if (TryGet(communicationType).expired()) {
    auto communication = app_communication::detail::MakeAppCommunication();
    Add(communicationType, communication);
    created.push_back(std::move(communication));
  }
  const std::type_index abnormalType(typeid(abnormal_event::AbnormalEvent));
  if (TryGet(abnormalType).expired()) {
    auto recorder = std::make_shared<abnormal_event::AbnormalEventRecorder>();
    Add(abnormalType, recorder);
    created.push_back(std::move(recorder));
  }
  const std::type_index auditType(typeid(sm_audit::SmAudit));
  if (TryGet(auditType).expired()) {
    auto recorder = std::make_shared<sm_audit::SmAuditRecorder>();
    Add(auditType, recorder);
    created.push_back(std::move(recorder));
  }
  for (const auto& library : CollectRegistrations()) {
    for (const auto& entry : library.modules) {
      if (!entry.appTypes.contains(appType)) continue;
      // Checked before the factory runs, so a duplicate is never constructed. A library entry for
      // one of the built-in types above is turned away here too.
      if (!TryGet(entry.type).expired()) {
        logger->Warn("module type:[{}] registered twice, the first one is kept", entry.type.name());
        continue;
      }
      if (!entry.factory) continue;
      auto module = entry.factory();  // unlocked: a constructor may look other modules up
      if (!module) continue;
      Add(entry.type, module);
      created.push_back(std::move(module));
    }
  }
  logger->Info("created {} modules for app type:[{}]", created.size(), appType);
  return created;
}

// Does not check for duplicates itself; callers test with TryGet first. Appending keeps creation
// order, which Clear depends on.
void ModuleManager::Add(const std::type_index& type, std::shared_ptr<Module> module) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_modules.emplace_back(type, std::move(module));
}

// Finds the module by pointer and returns the readable name of the type it was registered under,
// not of its concrete class. An unregistered module gives an empty string.
std::string ModuleManager::InterfaceName(const std::shared_ptr<Module>& module) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_modules) {
    if (entry.second != module) continue;
    int status = 0;
    // The demangler allocates the result with malloc, hence std::free as the deleter. It turns
    // N4marl4base6module6ModuleE into marl::base::module::Module; if it fails, the raw name is
    // returned.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(entry.first.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(entry.first.name());
  }
  return {};
}

// A copy in registration order, so the caller can call into the modules without holding the mutex.
std::vector<std::shared_ptr<Module>> ModuleManager::Modules() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::shared_ptr<Module>> modules;
  for (const auto& entry : m_modules) modules.push_back(entry.second);
  return modules;
}

void ModuleManager::Clear() {
  std::vector<std::pair<std::type_index, std::shared_ptr<Module>>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap empties the list first, so a destructor that calls TryGet finds nothing and does
    // not block on the mutex. A module still held elsewhere outlives this call.
    dropped.swap(m_modules);
    m_appMode.clear();
  }
  // Module destructors run here, unlocked, newest first.
  while (!dropped.empty()) dropped.pop_back();
}

}  // namespace marl::base::module
