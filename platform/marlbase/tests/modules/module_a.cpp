/*
 * Provides a test library with one module that logs when it starts and stops, so that tests can
 * read the call order from the log.
 */
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "test_modules.h"

namespace {

class ModuleAImpl final : public marl_test::ModuleA {
 public:
  std::string Name() const override { return "A"; }
  void OnStart() override { marl::base::log::LogManager::GetCommonLogger("marl.test.module")->Info("module A OnStart"); }
  void OnStop() override { marl::base::log::LogManager::GetCommonLogger("marl.test.module")->Info("module A OnStop"); }
};

// "failing" is listed so that a module is already running when the other library's module throws.
MARL_REGISTER_COMPONENT_MODULE(marl_test::ModuleA, ModuleAImpl, "", "alpha", "failing");

}  // namespace

MARL_EXPORT_COMPONENT_MODULES()
