#pragma once

// Looking up a neighbour module: an empty handle when it is not registered,
// logged once per interface type.

#include <memory>
#include <typeindex>

#include "marl/base/module/module_manager.h"

namespace marl::cast_connect {

namespace detail {
void LogAbsentOnce(const std::type_index& type, const char* name);
}

template <typename T>
std::shared_ptr<T> FindModule() {
  auto found = base::module::ModuleManager::GetInstance()->TryGet<T>().lock();
  if (!found) detail::LogAbsentOnce(std::type_index(typeid(T)), typeid(T).name());
  return found;
}

}  // namespace marl::cast_connect
