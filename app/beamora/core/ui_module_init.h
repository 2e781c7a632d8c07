#pragma once
// Bringing the UI base library's services, the UI logic modules and the
// UI plug-ins up and down, in the fixed stage order of the start and stop
// sequence, each stage logging a line after every step. UI thread only.

#include <QString>
#include <QStringList>

// The four switches answered to the UI base library.
void InitFeatureFuncHelper();
// String settings and the UI language answered to the UI base library.
void InitFuncHelper();

// The plug-in names of "<program folder>/../Resources/data/module_list.json":
// every array element convertible to a string (strings, numbers, booleans),
// in order. `found` is false when the file cannot be opened.
QStringList ReadModuleList(const QString& path, bool* found);
// With `load`: the names of the staged module list to the plug-in manager
// (also an empty list); nothing when the file is missing.
void LoadUIPluginLibs(bool load);

void RegisterUILogicModules();
void Init_Marlui_Modules();
void Init_UILogic_Modules();
void Init_UI_Modules();
void Uninit_UI_Modules();
void Uninit_UILogic_Modules();
void Uninit_Marlui_Modules();
