// A UI plug-in for the plug-in manager's tests: its entry points leave a
// trace in the environment.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void MarluiPluginInit() { setenv("MARLUI_TEST_PLUGIN", "init", 1); }
extern "C" __attribute__((visibility("default"))) void MarluiPluginUninit() {
  setenv("MARLUI_TEST_PLUGIN", "uninit", 1);
}
