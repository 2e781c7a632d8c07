#pragma once

#include <string>

#include "marl/base/module/module.h"

// Interfaces of the two test libraries' modules.
namespace marl_test {

class __attribute__((visibility("default"))) ModuleA : public marl::base::module::Module {
 public:
  virtual std::string Name() const = 0;
};

class __attribute__((visibility("default"))) ModuleB : public marl::base::module::Module {
 public:
  virtual std::string Name() const = 0;
};

// Made only for the app type "failing": its OnStart throws 902003.
class __attribute__((visibility("default"))) FailingModule : public marl::base::module::Module {};

}  // namespace marl_test
