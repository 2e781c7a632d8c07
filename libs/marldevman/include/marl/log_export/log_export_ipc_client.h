#pragma once
// The log-export module of another application, reached through the
// framework's app-communication module: two synchronous requests to
// "/marl/log_export/LogExport/<operation>" with {"dstPath"} on the caller's
// thread (requests catch nothing), and a subscriber of
// "/marl/log_export/LogExport/GetSignals" that re-emits nothing: onLogExport
// does not travel. Nothing in this system constructs it.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/log_export/log_export.h"

namespace marl::log_export {

class __attribute__((visibility("default"))) LogExportSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<LogExportSignals_IpcClient, LogExportSignals> {
 public:
  explicit LogExportSignals_IpcClient(std::string name);
  static const std::vector<Row>& Rows();  // empty
};

class __attribute__((visibility("default"))) LogExport_IpcClient {
 public:
  explicit LogExport_IpcClient(const std::string& appName);
  ~LogExport_IpcClient();
  LogExport_IpcClient(const LogExport_IpcClient&) = delete;
  LogExport_IpcClient& operator=(const LogExport_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<LogExportSignals>& signals);

  void ExportLog(const std::string& dstPath);  // the reply is not read
  // The archive's path; "" when the reply holds no text.
  std::string ExportLog2(const std::string& dstPath);

 private:
  app_communication::ipc::RequestClient<LogExportSignals_IpcClient> m_client;
};

}  // namespace marl::log_export
