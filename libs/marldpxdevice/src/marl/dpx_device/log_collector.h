#pragma once
// The companion programs' recent logs copied into an export: the ".log" and
// ".dmp" regular files of one folder written in the last seven days, each
// under its own name directly in the target folder. Shared by the pod device
// module and the launcher module (each keeps its own folder table).

#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::dpx_device {

// Logs under `step` ("CollectLog", ...): "<step> begin,...", the warning for
// an empty listing and "<step> exception occur:{}"; the target is made only
// when the source lists something.
void CollectRecentLogs(const std::shared_ptr<marl::base::log::Logger>& logger, const std::string& source,
                       const std::string& target, const char* step);

}  // namespace marl::dpx_device
