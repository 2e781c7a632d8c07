/*
 * Warns the first time a module's interface type is looked up in vain and stays quiet for that
 * type afterwards.
 */
#include "marl/cast_connect/core/neighbours.h"

#include <mutex>
#include <set>

#include "marl/base/log/log_manager.h"

namespace marl::cast_connect::detail {

void LogAbsentOnce(const std::type_index& type, const char* name) {
  static std::mutex mutex;
  static std::set<std::type_index> logged;
  {
    std::lock_guard lock(mutex);
    // The set remembers types already reported; the lock ends before the logging.
    if (!logged.insert(type).second) return;
  }
  base::log::LogManager::GetCommonLogger("marl.cast_connect.CastConnectImpl")
      ->Warn("module {} is not present; its calls are skipped", name);
}

}  // namespace marl::cast_connect::detail
