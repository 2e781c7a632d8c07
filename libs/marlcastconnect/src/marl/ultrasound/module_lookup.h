#pragma once

// The ultrasound components' audio neighbours: a held module, or the module
// manager's one at this use (modules may be made after the components);
// else the warning `nullText` and 902001 "moduleNotInit".

#include <memory>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"

namespace marl::business::ultrasound {

template <typename T>
std::shared_ptr<T> LockOrLookUp(std::weak_ptr<T>& reference, const char* nullText, base::log::Logger& logger) {
  auto locked = reference.lock();
  if (!locked) {
    reference = base::module::ModuleManager::GetInstance()->TryGet<T>(true);
    locked = reference.lock();
  }
  if (!locked) {
    logger.Warn(nullText);
    throw base::exception::MarlException("moduleNotInit", base::result::kModuleNotInit);
  }
  return locked;
}

}  // namespace marl::business::ultrasound
