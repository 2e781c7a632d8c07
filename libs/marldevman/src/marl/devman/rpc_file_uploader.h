#pragma once
// The uploader of a process that hands its files to the main application
// through the framework's transfer client and completes there over IPC.
// Without a transfer client in the process every upload answers failure
// after "transfer client not available", so the callers take their
// multipart form.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_uploader.h"
#include "marl/base/log/log_manager.h"
#include "marl/fusion_transfer/transfer_client.h"
#include "transfer_tasks.h"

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
  // The transfer client is looked up in the module manager.
  explicit RpcFileUploader(std::shared_ptr<RpcUploadCompleter> ipcClient);

  // Sends every request file with a path through the transfer client and
  // waits (no time limit) until each has ended; answers the remote path of
  // the first file that arrived. Run it on the logic executor: the reports
  // are handled there.
  UploadResult Upload(const UploadUrlRequest& request, int id) override;
  void FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string& sessionId,
                            std::shared_ptr<HttpProcess> process) override;
  void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& sessionId,
                         std::string remotePath) override;
  int GetProgress(int id) override;
  void Cancel(int id) override;

 private:
  // One upload as its report handler sees it.
  struct RemotePaths {
    std::mutex mutex;
    std::vector<std::string> paths;  // in the order the files arrived
  };

  std::shared_ptr<marl::fusion_transfer::TransferClient> m_transferClient;
  std::shared_ptr<RpcUploadCompleter> m_ipcClient;
  TransferTaskTable m_tasks;  // progress and cancel come from other tasks
  std::mutex m_mutex;         // m_remotePaths
  std::unordered_map<int, std::shared_ptr<RemotePaths>> m_remotePaths;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::devman
