#pragma once

// The module filed under interface `T` in the framework's module manager, or
// empty when none is filed (or it is being destroyed).

#include <memory>

#include "marl/base/module/module_manager.h"

namespace marl::cast {

template <typename T>
std::shared_ptr<T> FindModule() {
  return marl::base::module::ModuleManager::GetInstance()->TryGet<T>().lock();
}

}  // namespace marl::cast
