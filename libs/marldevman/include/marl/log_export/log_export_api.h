#pragma once

// The asynchronous client of the log-export module
// (marl::log_export::LogExport). Both exports run (and answer) on the
// framework's callback executor, since the module waits there for the
// onLogExport observers: 900200 (and the archive's path), or the failure's
// code and text with an empty path (902001 without the module). Monitor and
// task name "log_export<Method>" under "marl.log_export", 10 ms.

#include <functional>
#include <memory>
#include <string>

#include "marl/log_export/log_export.h"
#include "marl/log_export/log_export_observer.h"

namespace marl::log_export {

class __attribute__((visibility("default"))) LogExportApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  LogExportApi() = delete;

  // On the caller's thread; failures only reach the framework's exception
  // handler ("LogExportApi::AddObserver").
  static void AddObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<LogExportObserver>& observer) noexcept;

  static void ExportLog(const std::string& exportDir, const ResultCallback& callback) noexcept;
  static void ExportLog2(const std::string& exportDir, const ValueCallback<std::string>& callback) noexcept;
};

}  // namespace marl::log_export
