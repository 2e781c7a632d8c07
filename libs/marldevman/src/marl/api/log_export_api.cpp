#include "marl/log_export/log_export_api.h"

#include "api_frame.h"
#include "marl/detail/observer_registration.h"

using marl::devman::detail::Hooks;
using marl::devman::detail::kLogExportTag;

namespace marl::log_export {

void LogExportSignalsRegister_AddObserver(LogExportSignals& signals,
                                          const std::weak_ptr<LogExportObserver>& observer) {
  marl::detail::ObserverRegistration<LogExportObserver> registration(observer, kLogExportTag);
  if (!registration) return;
  // Synchronous: the export waits while the observer fills the folder.
  registration.Sync(signals.onLogExport, &LogExportObserver::onLogExport, "LogExportObserver.onLogExport");
}

void LogExportApi::AddObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept {
  client_api::WithModuleSignals<LogExport>(kLogExportTag, "LogExportApi::AddObserver",
                                           [&](LogExportSignals& signals) {
                                             LogExportSignalsRegister_AddObserver(signals, observer);
                                           });
}

void LogExportApi::RemoveObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kLogExportTag, "LogExportApi::RemoveObserver");
}

MARL_API_CALLBACK_METHOD(Hooks(), LogExportApi, log_export, kLogExportTag, LogExport, ExportLog,
                         (const std::string& exportDir), exportDir)
MARL_API_CALLBACK_METHOD(Hooks(), LogExportApi, log_export, kLogExportTag, LogExport, ExportLog2,
                         (const std::string& exportDir), exportDir)

}  // namespace marl::log_export
