#include "rpc_file_uploader.h"

#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::common::devman {

namespace {

using marl::fusion_transfer::TransferInfo;

std::shared_ptr<marl::fusion_transfer::TransferClient> LookupTransferClient() {
  return base::module::ModuleManager::GetInstance()->TryGet<marl::fusion_transfer::TransferClient>(true).lock();
}

}  // namespace

RpcFileUploader::RpcFileUploader(std::shared_ptr<RpcUploadCompleter> ipcClient)
    : m_transferClient(LookupTransferClient()),
      m_ipcClient(std::move(ipcClient)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {}

UploadResult RpcFileUploader::Upload(const UploadUrlRequest& request, int id) {
  m_logger->Info("RpcFileUploader::Upload()");
  if (!m_transferClient) {
    m_logger->Warn("transfer client not available");
    return {};
  }
  auto tasks = std::make_shared<TransferTasks>(static_cast<int>(request.params.size()));
  auto remote = std::make_shared<RemotePaths>();
  m_tasks.Put(id, tasks);
  {
    std::lock_guard lock(m_mutex);
    m_remotePaths[id] = remote;
  }
  // The connection lives as long as this upload: the handler holds this
  // upload's bookkeeping, so a later upload of the same id gets its own.
  base::threading::ScopedSignalConnection connection = m_transferClient->GetSignals().onTransferInfoChanged.Connect(
      [tasks, remote](int task, const TransferInfo& info) {
        if (info.status != marl::fusion_transfer::TransferStatusFinished) return;
        const bool success = info.bizCode == base::result::kSuccess;
        if (!tasks->Running().count(task)) return;
        if (success) {
          std::lock_guard lock(remote->mutex);
          remote->paths.push_back(info.remotePath);
        }
        tasks->End(task, success);
      },
      base::threading::Fiber::GetLogicExecutor(), "RpcFileUploader.ListenTransferEvent");
  for (const auto& param : request.params) {
    if (param.filePath.empty()) continue;
    const int task = m_transferClient->SendFile(param.filePath);
    if (task < 0) {
      tasks->Fail();
    } else {
      tasks->Add(task);
    }
  }
  const std::set<int64_t> started = tasks->Running();
  tasks->Started();
  std::size_t collected = 0;
  if (!started.empty()) {
    m_logger->Info("waiting for tasks to complete");
    const bool ok = tasks->done->Get();
    {
      std::lock_guard lock(remote->mutex);
      collected = remote->paths.size();
    }
    m_logger->Info("tasks completed, remote path size: {}", collected);
    if (!ok) {
      for (const int64_t task : started) m_transferClient->CancelTransfer(static_cast<int>(task));
      throw base::exception::MarlException("upload file failed", base::result::kUnfinishedTask);
    }
  }
  m_logger->Info("task cleanup");
  m_tasks.Remove(id, tasks);
  {
    std::lock_guard lock(m_mutex);
    const auto paths = m_remotePaths.find(id);
    if (paths != m_remotePaths.end() && paths->second == remote) m_remotePaths.erase(paths);
  }
  std::lock_guard lock(remote->mutex);
  if (remote->paths.empty()) return {};
  return {true, {}, remote->paths.front()};
}

int RpcFileUploader::GetProgress(int id) {
  const auto tasks = m_tasks.Find(id);
  if (!tasks) {
    m_logger->Warn("rpc upload not started");
    return -1;
  }
  return UploadProgress(*tasks, [this](int64_t task) {
    const TransferInfo info = m_transferClient->GetTransferInfo(static_cast<int>(task));
    return std::pair<int64_t, int64_t>(info.sentSize, info.totalSize);
  });
}

void RpcFileUploader::Cancel(int id) {
  const auto tasks = m_tasks.TakeForCancel(id);
  if (!tasks) return;
  for (const int64_t task : tasks->Running()) m_transferClient->CancelTransfer(static_cast<int>(task));
  m_logger->Info("Cancel RpcTask");
}

void RpcFileUploader::FinishFeedbackUpload(const marl::devman::Feedback& feedback, const std::string&,
                                           std::shared_ptr<HttpProcess>) {
  if (m_ipcClient) m_ipcClient->FinishFeedbackUpload(feedback);
}

void RpcFileUploader::FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string&,
                                        std::string remotePath) {
  if (m_ipcClient) m_ipcClient->FinishAlarmUpload(alarm, remotePath);
}

}  // namespace marl::common::devman
