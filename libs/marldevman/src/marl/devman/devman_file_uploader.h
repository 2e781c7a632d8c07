#pragma once
// Uploads through the management server's upload service: storage URLs from
// the REST client, bytes through the file-transfer module, completion through
// the REST client.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "file_uploader.h"
#include "marl/base/log/log_manager.h"
#include "marl/devman/devman_client.h"
#include "marl/file_transfer/file_transfer.h"
#include "transfer_tasks.h"

namespace marl::common::devman {

class DevmanFileUploader final : public FileUploader {
 public:
  // `fileTransfer` may be null (no engine in the process): every Upload then
  // answers failure after the warning "file transfer not available".
  DevmanFileUploader(std::shared_ptr<DevmanClient> client, std::shared_ptr<file_transfer::FileTransfer> fileTransfer);

  UploadResult Upload(const UploadUrlRequest& request, int id) override;
  void FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string& sessionId,
                            std::shared_ptr<HttpProcess> process) override;
  void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& sessionId,
                         std::string remotePath) override;
  int GetProgress(int id) override;
  void Cancel(int id) override;

  // Sends the files of one upload and returns once all their transfers are
  // over;
  // throws "upload file failed" 900599 (see TransferAndWait).
  void WaitUpload(const UploadUrlRequest& request, const UploadUrlResponse& reply, int id);

 private:
  const std::string m_business = "Devman";
  std::shared_ptr<file_transfer::FileTransfer> m_fileTransfer;
  TransferTaskTable m_tasks;  // progress and cancel come from other tasks
  std::shared_ptr<DevmanClient> m_client;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::devman
