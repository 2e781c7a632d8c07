#pragma once
// The log-export module's interface, as its contributors reach it: its
// signal block (slot 6), whose first member is raised while an export
// collects extra logs.

#include <string>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/signal.h"

namespace marl::log_export {

struct LogExportSignals {
  // Raised synchronously on the exporting thread with the folder that collects
  // the extra logs, before that folder is compressed: handlers write their
  // files there before they return.
  base::threading::Signal<void(const std::string& folder)> onLogExport;
};

class __attribute__((visibility("default"))) LogExport : public base::module::Module {
 public:
  ~LogExport() override = default;

  virtual LogExportSignals& GetSignals() = 0;
  // Packs the logs, with what the listeners add, into an archive placed in
  // `exportDir`; ExportLog2 answers its full path. Failures are thrown as
  // MarlException(message, code); a contributor's stand-in need not pack.
  virtual void ExportLog(const std::string& exportDir) { ExportLog2(exportDir); }
  virtual std::string ExportLog2(const std::string&) { throw base::exception::MarlException("Not impl", 902006); }
};

}  // namespace marl::log_export
