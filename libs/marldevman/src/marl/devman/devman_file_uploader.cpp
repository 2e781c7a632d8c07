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
    std::call_once(m_noTransferLogged, [this] { m_logger->Warn("file transfer not available"); });
    return {};
  }
  const UploadUrlResponse reply = m_client->GetUploadUrl(request);
  const std::string missing = MissingUploadFile(request, reply);
  if (!missing.empty()) {
    // Nothing is sent then: the caller's multipart form carries what exists.
    m_logger->Warn("file[{}] not exist", missing);
    m_logger->Warn("upload file failed");
    return {};
  }
  WaitUpload(request, reply, id);
  return {true, reply.sessionId, {}};
}

void DevmanFileUploader::WaitUpload(const UploadUrlRequest& request, const UploadUrlResponse& reply, int id) {
  auto tasks = std::make_shared<TransferTasks>(static_cast<int>(reply.params.size()));
  {
    std::lock_guard lock(m_mutex);
    m_tasks[id] = tasks;
  }
  TransferAndWait(*m_fileTransfer, m_business, request, reply, tasks, *m_logger);
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(id);
  if (it != m_tasks.end() && it->second == tasks) m_tasks.erase(it);
}

std::shared_ptr<TransferTasks> DevmanFileUploader::Find(int id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(id);
  return it == m_tasks.end() ? nullptr : it->second;
}

int DevmanFileUploader::GetProgress(int id) {
  const auto tasks = Find(id);
  if (!tasks) {
    m_logger->Warn("feedback upload not started");
    return -1;
  }
  const int files = tasks->FileCount();
  if (files <= 0) return 100;
  const auto running = tasks->Running();
  int64_t sum = (files - static_cast<int64_t>(running.size())) * 100;
  for (const int64_t task : running) {
    const auto progress = m_fileTransfer->GetTransferProgress(task);
    if (progress.totalSize > 0 && progress.transferredSize > 0) {
      sum += static_cast<int64_t>(static_cast<double>(progress.transferredSize) / progress.totalSize * 100.0);
    }
  }
  return static_cast<int>(sum / files);
}

void DevmanFileUploader::Cancel(int id) {
  std::shared_ptr<TransferTasks> tasks;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end() || !it->second || it->second->Running().empty()) return;
    tasks = it->second;
    it->second.reset();
  }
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
