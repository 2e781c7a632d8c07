/*
 * Starts and stops two kinds of add-on: modules made by registered factories, and plug-in
 * libraries loaded from disk. Both are started in the order they were added and stopped in
 * reverse, so a later one can rely on an earlier one for its whole life. Calls into them go
 * through Guarded, so one that throws is logged and the rest still get their turn. Plug-ins are
 * loaded, initialised, uninitialised and unloaded in separate calls, which must come in that
 * order.
 */
#include "marlui/ui_module_center.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QPointer>
#include <QRegularExpression>
#include <exception>
#include <memory>
#include <vector>

#include "marlui/log.h"

namespace {

template <typename F>
void Guarded(const char* what, const QString& name, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("UILogicModuleCenter", "{} {} threw: {}", what, name, e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("UILogicModuleCenter", "{} {} threw", what, name);
  }
}

struct ModuleCenter {
  std::vector<UILogicModuleFactory> factories;
  // Index of the next factory to run. It lets InitModules be called again after further
  // registrations without creating the earlier modules twice.
  size_t created = 0;
  // QPointers, because a module may be deleted elsewhere; its entry then reads as null.
  std::vector<QPointer<CUILogicModuleBase>> modules;
};

ModuleCenter& Center() {
  static ModuleCenter center;
  return center;
}

class NamedModule : public CUILogicModuleBase {
 public:
  explicit NamedModule(const char* name) { setObjectName(QString::fromLatin1(name)); }
  void InitModule() override { MARLUI_LOG_DEBUG("UILogicModuleCenter", "{} InitModule", objectName()); }
  void UninitModule() override { MARLUI_LOG_DEBUG("UILogicModuleCenter", "{} UninitModule", objectName()); }
};

struct Plugin {
  QString name;
  std::unique_ptr<QLibrary> library;
};

struct PluginState {
  QString root;
  std::vector<Plugin> plugins;
};

PluginState& Plugins() {
  static PluginState state;
  return state;
}

using PluginFunction = void (*)();

void CallPlugin(const Plugin& plugin, const char* symbol) {
  auto f = reinterpret_cast<PluginFunction>(plugin.library->resolve(symbol));
  // Both entry points are optional: a plug-in that does not export the symbol is passed over
  // silently.
  if (!f) return;
  Guarded(symbol, plugin.name, f);
}

}  // namespace

void mod_UILogic_ModuleCenter_RegisterModule(UILogicModuleFactory factory) {
  if (factory) Center().factories.push_back(std::move(factory));
}

void mod_UILogic_ModuleCenter_InitModules() {
  ModuleCenter& c = Center();
  // The size is read again on each pass, so a factory registered by a module's InitModule is run
  // in the same call.
  for (; c.created < c.factories.size(); ++c.created) {
    CUILogicModuleBase* module = nullptr;
    Guarded("factory", QString::number(c.created), [&] { module = c.factories[c.created](); });
    if (!module) continue;
    // Recorded before InitModule runs, so a module whose initialisation throws still gets its
    // UninitModule call.
    c.modules.push_back(module);
    Guarded("InitModule", module->objectName(), [&] { module->InitModule(); });
  }
}

// Stops the modules but does not delete them.
void mod_UILogic_ModuleCenter_UninitModules() {
  ModuleCenter& c = Center();
  for (auto it = c.modules.rbegin(); it != c.modules.rend(); ++it) {
    if (CUILogicModuleBase* module = *it) Guarded("UninitModule", module->objectName(), [&] { module->UninitModule(); });
  }
  c.modules.clear();
  // Marks all factories as used: with three registered, created becomes 3, and a later InitModules
  // starts only those added afterwards.
  c.created = c.factories.size();
}

int mod_UILogic_ModuleCenter_ModuleCount() { return static_cast<int>(Center().modules.size()); }

CUILogicModuleBase* mod_ToolTipWrapperMgr_CreateInstanceFunc() {
  static QPointer<CUILogicModuleBase> module;
  // The same module is returned for as long as it lives; once it has been destroyed, the next call
  // makes a new one.
  if (!module) module = new NamedModule("ToolTipWrapperMgr");
  return module;
}

CUILogicModuleBase* mod_UILogicCommonlibMgr_CreateInstanceFunc() {
  static QPointer<CUILogicModuleBase> module;
  if (!module) module = new NamedModule("UILogicCommonlibMgr");
  return module;
}

void mod_PluginMgr_SetRoot(const QString& root) { Plugins().root = root; }

void mod_PluginMgr_LoadLibs(const QStringList& names) {
  // No slash can pass, so a name cannot lead out of the plug-in folder. The two dot names match
  // the pattern and are refused separately.
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]+$"));
  PluginState& state = Plugins();
  const QString root =
      state.root.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("..")) : state.root;
  const QDir folder(QDir(root).filePath(QStringLiteral("lib/plugins")));
  for (const QString& name : names) {
    if (!valid.match(name).hasMatch() || name == QLatin1String(".") || name == QLatin1String("..")) {
      MARLUI_LOG_WARN("PluginMgr", "plug-in name '{}' refused", name);
      continue;
    }
    // A name already loaded is skipped, so its entry points are not called twice in one pass.
    if (std::any_of(state.plugins.begin(), state.plugins.end(), [&](const Plugin& p) { return p.name == name; })) {
      continue;
    }
    // With the name demo this gives lib/plugins/libdemo.so under the root.
    auto library = std::make_unique<QLibrary>(folder.filePath(QStringLiteral("lib%1.so").arg(name)));
    if (!library->load()) {
      MARLUI_LOG_WARN("PluginMgr", "plug-in {} not loaded: {}", name, library->errorString());
      continue;
    }
    MARLUI_LOG_INFO("PluginMgr", "plug-in {} loaded from {}", name, library->fileName());
    state.plugins.push_back({name, std::move(library)});
  }
}

QStringList mod_PluginMgr_LoadedLibs() {
  QStringList names;
  for (const Plugin& p : Plugins().plugins) names << p.name;
  return names;
}

void mod_PluginMgr_Init() {
  for (const Plugin& p : Plugins().plugins) CallPlugin(p, "MarluiPluginInit");
}

void mod_PluginMgr_Uninit() {
  auto& plugins = Plugins().plugins;
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) CallPlugin(*it, "MarluiPluginUninit");
}

// Kept apart from Uninit because unloading unmaps the plug-in's code: nothing may still call into
// it or hold objects whose functions live there. The explicit unload is needed, as destroying a
// QLibrary does not unload it.
void mod_PluginMgr_AfterUnInitOther() {
  auto& plugins = Plugins().plugins;
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) it->library->unload();
  plugins.clear();
}
