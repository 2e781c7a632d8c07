#include "devman_file_uploader.h"

#include "marl/base/json/json_helper.h"

namespace marl::common::devman {

DevmanFileUploader::DevmanFileUploader(std::shared_ptr<DevmanClient> client,
                                       std::shared_ptr<file_transfer::FileTransfer> fileTransfer)
    : m_fileTransfer(std::move(fileTransfer)),
      m_client(std::move(client)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {}

UploadResult DevmanFileUploader::Upload(const UploadUrlRequest& request, int id) {
  if (!m_client || !m_client->CheckIfSupportUss()) {
    m_logger->Warn("devman client is null");
    return {};
  }
  if (!m_fileTransfer) {
    // No engine in the process: answered as a failure instead of dereferencing nothing.
    m_logger->Warn("file transfer not available");
    return {};
  }
  const UploadUrlResponse reply = m_client->GetUploadUrl(request);
  const std::string missing = MissingUploadFile(request, reply);
  if (!missing.empty()) {
    // Reporting success for a file never sent would lose it without a trace: nothing is sent, and the
    // caller's multipart form carries what exists.
    m_logger->Warn("file[{}] not exist", missing);
    m_logger->Warn("upload file failed");
    return {};
  }
  WaitUpload(request, reply, id);
  return {true, reply.sessionId, {}};
}

void DevmanFileUploader::WaitUpload(const UploadUrlRequest& request, const UploadUrlResponse& reply, int id) {
  auto tasks = std::make_shared<TransferTasks>(static_cast<int>(reply.params.size()));
  m_tasks.Put(id, tasks);
  TransferAndWait(*m_fileTransfer, m_business, request, reply, tasks, *m_logger);
  m_tasks.Remove(id, tasks);
}

int DevmanFileUploader::GetProgress(int id) {
  const auto tasks = m_tasks.Find(id);
  if (!tasks) {
    m_logger->Warn("feedback upload not started");
    return -1;
  }
  return UploadProgress(*tasks, [this](int64_t task) {
    const auto progress = m_fileTransfer->GetTransferProgress(task);
    return std::pair<int64_t, int64_t>(progress.transferredSize, progress.totalSize);
  });
}

void DevmanFileUploader::Cancel(int id) {
  const auto tasks = m_tasks.TakeForCancel(id);
  if (!tasks) return;
  for (const int64_t task : tasks->Running()) m_fileTransfer->Cancel(task);
  m_logger->Info("Cancel feedBackTask");
}

void DevmanFileUploader::FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string& sessionId,
                                              std::shared_ptr<HttpProcess> process) {
  const nlohmann::json body{
      {"clientId", m_client->GetClientId()}, {"sessionId", sessionId}, {"param", FeedbackToJson(feedback)}};
  m_client->FinishUpload(serialize::ToJsonString(body), [process] { return process && process->IsCanceled(); });
}

void DevmanFileUploader::FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& sessionId,
                                           std::string) {
  const nlohmann::json body{{"clientId", m_client->GetClientId()},
                            {"sessionId", sessionId},
                            {"param", nlohmann::json(BuildAlarmReport(alarm, m_client->GetRegisterInfo()))}};
  m_client->FinishUpload(serialize::ToJsonString(body), {});
}

}  // namespace marl::common::devman
