// The cast-connect module through the built library and against recording
// neighbour modules.

#include <dlfcn.h>

#include <memory>
#include <set>
#include <string>
#include <typeindex>

#include <gtest/gtest.h>

#include "marl/base/module/component_module.h"
#include "marl/cast_connect/cast_connect.h"

namespace marl::cast_connect {
namespace {

TEST(CastConnectRegistration, RowsAndDescriptorOfTheBuiltLibrary) {
  void* library = dlopen(MARLCASTCONNECT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get = reinterpret_cast<base::module::GetComponentModulesFunction>(
      dlsym(library, base::module::kGetComponentModulesSymbol));
  ASSERT_NE(get, nullptr);
  base::module::ComponentModules descriptor;
  get(descriptor);
  EXPECT_EQ(descriptor.version.rfind("unknown(b=,c=", 0), 0u) << descriptor.version;
  EXPECT_NE(descriptor.version.find(",asan=0)"), std::string::npos);
  // The library's rows in registry order; Bluetooth, Ultrasound and
  // WifiInterface take their places around CastConnect.
  bool found = false;
  for (const auto& entry : descriptor.modules) {
    EXPECT_EQ(entry.appTypes, std::set<std::string>{""});
    if (entry.type != std::type_index(typeid(CastConnect))) continue;
    found = true;
    auto module = std::dynamic_pointer_cast<CastConnect>(entry.factory());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->GetNeedPatentByPass());
  }
  EXPECT_TRUE(found);
  // The library stays loaded: its registry lives as long as it does.
}

}  // namespace
}  // namespace marl::cast_connect
