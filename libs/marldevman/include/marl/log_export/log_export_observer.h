#pragma once
// The observer of a log export: onLogExport is called with the folder that
// collects extra logs for the export in progress. It runs on the framework's
// callback executor while the export waits, so whatever the observer writes
// there before returning goes into the archive, and an exception it throws
// ends the export with that failure. An observer is held weakly; an expired
// one is skipped and the export goes on at once.

#include <memory>
#include <string>

#include "marl/log_export/log_export.h"

namespace marl::log_export {

class LogExportObserver {
 public:
  virtual void onLogExport(const std::string& /*folder*/) {}

 protected:
  ~LogExportObserver() = default;
};

// Connects onLogExport to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.log_export"); an expired observer
// connects nothing.
__attribute__((visibility("default"))) void LogExportSignalsRegister_AddObserver(
    LogExportSignals& signals, const std::weak_ptr<LogExportObserver>& observer);

}  // namespace marl::log_export
