/*
 * Declares the module object behind the upload and download calls: it keeps a list of tasks, and a
 * scheduler that counts running actions per business type. Tasks report back through callbacks
 * whose arguments match OnTaskFinish (a task's id) and OnActionFinish (business type and action
 * id). Requests identify a transfer by the int64_t they return, which Cancel and
 * GetTransferProgress take as seqId.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_transfer_scheduler.h"
#include "file_transfer_task.h"
#include "marl/base/threading/executor.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::file_transfer {

// Runs on the logic executor: the tasks' events reach it only through jobs
// posted there, so it holds no lock.
class FileTransferImpl final : public FileTransfer, public std::enable_shared_from_this<FileTransferImpl> {
 public:
  FileTransferImpl();
  ~FileTransferImpl() override;

  void OnStart() override;
  void OnStop() override;

  int64_t Upload(const UploadInfo& info, const StatusCallback& callback) override;
  int64_t AppendUpload(const AppendUploadInfo& info, const StatusCallback& callback) override;
  int64_t AppendUpload(const AppendUploadInfo& info, const StatusDataCallback& callback) override;
  int64_t Download(const DownloadInfo& info, const StatusCallback& callback) override;
  int64_t Download(const DownloadInfo& info, const StatusDataCallback& callback) override;
  int64_t MultiDownload(const MultiDownloadInfo& info, const StatusCallback& callback) override;
  bool Cancel(int64_t seqId) override;
  void SetBizTypeMaxCount(const std::string& bizType, int count) override;
  TransferProgressInfo GetTransferProgress(int64_t seqId) override;

  void DoTaskScheduling(const std::string& bizType);
  void OnTaskFinish(int64_t seqId);
  void OnActionFinish(const std::string& bizType, int64_t actionId);

  // The reference stays valid only while this object keeps its scheduler, so callers must not
  // store it beyond that.
  const FileTransferScheduler& Scheduler() const { return *m_scheduler; }
  size_t TaskCount() const { return m_tasks.size(); }

 private:
  // Steps 2-5 and 8 of every transfer operation; `report` turns a task's
  // status into the caller's callback job.
  using Report = std::function<void(const std::shared_ptr<FileTransferTask>&, int64_t, const TransferStatus&, int)>;
  // `report` gets the task besides the id, status and code, so it can read the response body,
  // headers or file name from it.
  void InstallCallbacks(const std::shared_ptr<FileTransferTask>& task, Report report);
  int64_t Queue(const std::shared_ptr<FileTransferTask>& task, const std::string& bizType);
  static bool AnyWaiting(const FileTransferTask& task);
  // Taking a Report instead of a caller's callback lets the StatusCallback and StatusDataCallback
  // overloads share one path.
  int64_t AppendUploadWith(const AppendUploadInfo& info, Report report, const std::function<void()>& empty);
  int64_t DownloadWith(const DownloadInfo& info, Report report);
  void Start(const std::shared_ptr<FileTransferAction>& action);

  std::shared_ptr<base::log::Logger> m_logger;
  // One set of counts for all tasks, so transfers of the same business type compete for the same
  // maximum.
  std::shared_ptr<FileTransferScheduler> m_scheduler;
  std::vector<std::shared_ptr<FileTransferTask>> m_tasks;
  std::shared_ptr<base::threading::Executor> m_executor;
};

}  // namespace marl::file_transfer
