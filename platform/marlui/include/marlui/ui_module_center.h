#pragma once
// UI logic modules and UI plug-ins, brought up in registration (load) order
// and down in reverse. UI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT CUILogicModuleBase : public QObject {
  Q_OBJECT

 public:
  explicit CUILogicModuleBase(QObject* parent = nullptr) : QObject(parent) {}

 public slots:
  virtual void InitModule() {}
  virtual void UninitModule() {}
};

using UILogicModuleFactory = std::function<CUILogicModuleBase*()>;

// Factories are called by InitModules, in registration order; the modules
// they answer are not owned (a module keeps its own instance).
MARLUI_EXPORT void mod_UILogic_ModuleCenter_RegisterModule(UILogicModuleFactory factory);
// Creates and initialises the registered modules not yet up; an exception
// is caught and logged and the next module still comes up.
MARLUI_EXPORT void mod_UILogic_ModuleCenter_InitModules();
// UninitModule of every module up, in reverse order; forgets them.
MARLUI_EXPORT void mod_UILogic_ModuleCenter_UninitModules();
MARLUI_EXPORT int mod_UILogic_ModuleCenter_ModuleCount();

// The library's own modules.
MARLUI_EXPORT CUILogicModuleBase* mod_ToolTipWrapperMgr_CreateInstanceFunc();
MARLUI_EXPORT CUILogicModuleBase* mod_UILogicCommonlibMgr_CreateInstanceFunc();

// Plug-ins: "<root>/lib/plugins/lib<name>.so" exporting the C functions
// "MarluiPluginInit" and "MarluiPluginUninit" (both optional). A name must
// match ^[A-Za-z0-9_.-]+$ and not be "." or ".."; refusals and load failures
// are logged and skipped. The root is the program folder's parent unless set.
MARLUI_EXPORT void mod_PluginMgr_SetRoot(const QString& root);
// Loads the named libraries (in order, each once).
MARLUI_EXPORT void mod_PluginMgr_LoadLibs(const QStringList& names);
MARLUI_EXPORT QStringList mod_PluginMgr_LoadedLibs();
// MarluiPluginInit of each loaded plug-in, in load order.
MARLUI_EXPORT void mod_PluginMgr_Init();
// MarluiPluginUninit in reverse order.
MARLUI_EXPORT void mod_PluginMgr_Uninit();
// Unloads the libraries (after everything else went down).
MARLUI_EXPORT void mod_PluginMgr_AfterUnInitOther();
