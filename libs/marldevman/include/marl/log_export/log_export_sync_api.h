#pragma once

// The exported log-export functions: the observer forwarders and the two
// exports, which hand the caller's callback to LogExportApi under monitor
// "<Function>" on "marl.log_export" (10 ms) and return before the export ends.

#include <memory>
#include <string>

#include "marl/log_export/log_export_api.h"
#include "marl/log_export/log_export_observer.h"

#define MARL_LOG_EXPORT_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::log_export {

MARL_LOG_EXPORT_SYNC_EXPORT void AddObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept;
MARL_LOG_EXPORT_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept;
MARL_LOG_EXPORT_SYNC_EXPORT void ExportLog(const std::string& exportDir,
                                           const LogExportApi::ResultCallback& callback) noexcept;
MARL_LOG_EXPORT_SYNC_EXPORT void ExportLog2(const std::string& exportDir,
                                            const LogExportApi::ValueCallback<std::string>& callback) noexcept;

}  // namespace marl::log_export
