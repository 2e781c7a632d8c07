/*
 * Provides a test library with two modules, registered by static initialisers while the library
 * loads. One logs its start and stop; the other throws, to show what happens when a start fails.
 */
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "test_modules.h"

namespace {

class ModuleBImpl final : public marl_test::ModuleB {
 public:
  std::string Name() const override { return "B"; }
  void OnStart() override { marl::base::log::LogManager::GetCommonLogger("marl.test.module")->Info("module B OnStart"); }
  void OnStop() override { marl::base::log::LogManager::GetCommonLogger("marl.test.module")->Info("module B OnStop"); }
};

class FailingModuleImpl final : public marl_test::FailingModule {
 public:
  // The start callback must receive exactly this text and code.
  void OnStart() override { throw marl::base::exception::MarlException("cannot start", 902003); }
};

// Registered through the other spelling of the registry.
[[maybe_unused]] const bool registeredB = marl::common::RegisterComponentModule(
    marl::common::GetComponentModuleRegistry(), std::type_index(typeid(marl_test::ModuleB)),
    [] { return std::static_pointer_cast<marl::base::module::Module>(std::make_shared<ModuleBImpl>()); },
    {"", "beta"});
// Registered through the form without the list argument.
[[maybe_unused]] const bool registeredFailing = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl_test::FailingModule)),
    [] { return std::static_pointer_cast<marl::base::module::Module>(std::make_shared<FailingModuleImpl>()); },
    {"failing"});

}  // namespace

// Stands outside the unnamed namespace, because a function that others look up by name needs
// external linkage.
MARL_EXPORT_COMPONENT_MODULES()
