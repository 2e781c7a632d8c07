#pragma once
// The uploader of a process that hands its files to the main application
// through the framework's transfer client and completes there over IPC.
// This platform has no transfer client: every upload answers failure after
// "transfer client not available", so the callers take their multipart form.

#include <memory>
#include <string>

#include "file_uploader.h"
#include "marl/base/log/log_manager.h"

namespace marl::common::devman {

// The main application's side of a completion (the module's IPC client).
class RpcUploadCompleter {
 public:
  virtual void FinishFeedbackUpload(const marl::devman::Feedback& feedback) = 0;
  virtual void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) = 0;

 protected:
  ~RpcUploadCompleter() = default;
};

class RpcFileUploader final : public FileUploader {
 public:
  explicit RpcFileUploader(std::shared_ptr<RpcUploadCompleter> ipcClient);

  UploadResult Upload(const UploadUrlRequest& request, int id) override;
  void FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string& sessionId,
                            std::shared_ptr<HttpProcess> process) override;
  void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& sessionId,
                         std::string remotePath) override;
  int GetProgress(int id) override;
  void Cancel(int id) override;

 private:
  std::shared_ptr<RpcUploadCompleter> m_ipcClient;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::devman
