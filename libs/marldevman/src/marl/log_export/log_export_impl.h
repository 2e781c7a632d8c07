#pragma once
// Packs "<work>/log" and a fresh extra-log folder into an archive named after
// the product, its version and the time, and moves it into the caller's folder.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/log_export/log_export.h"

namespace marl::log_export {

class LogExportImpl : public LogExport {
 public:
  LogExportImpl();

  void OnStop() override;
  LogExportSignals& GetSignals() override { return m_signals; }
  void ExportLog(const std::string& exportDir) override;
  std::string ExportLog2(const std::string& exportDir) override;

  // Moves `from` to a new file in `folder` named `name` (then "-1", "-2", ...
  // before the extension when taken), across file systems too; never
  // overwrites. Answers the path; throws 901052 and removes `from` on failure.
  static std::string MoveInto(const std::string& from, const std::string& folder, const std::string& name);

 private:
  LogExportSignals m_signals;
  std::shared_ptr<base::log::Logger> m_logger;
  std::mutex m_mutex;  // exports may run on several fibers at once
  std::vector<int> m_compressIds;
};

}  // namespace marl::log_export
