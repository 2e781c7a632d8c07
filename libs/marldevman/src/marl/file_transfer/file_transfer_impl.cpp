/*
 * Runs uploads and downloads as tasks made of actions, and limits how many actions run at once,
 * both per biz type and in total. A public call builds a task, installs its callbacks, adds its
 * parts and queues it; scheduling then gives slots to Waiting actions and starts them on a strand
 * over the worker executor. Finish callbacks come back as jobs on the logic executor, where a
 * finished action returns its slot and triggers another scheduling pass, and a finished task
 * leaves m_tasks. No lock guards that list or the slot flags here, so calls into the module must
 * not overlap with those jobs.
 */
#include "file_transfer_impl.h"

#include <exception>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"

namespace marl::file_transfer {

namespace {
using base::threading::Fiber;

// The code an action ends with when its Execute throws.
constexpr int32_t kExecuteFailed = 900599;

// The caller's status callback, as a job on the logic executor.
void PostStatus(const StatusCallback& callback, int64_t seqId, TransferStatus status, int code) {
  // The job runs after the caller has returned, so everything is captured by value. An empty
  // callback still posts a job, which then does nothing.
  Fiber::Async(
      [callback, seqId, status, code] {
        if (callback) callback(seqId, status, code);
      },
      Fiber::GetLogicExecutorNoexcept(), fmt::format("ft task[{}] status change ", seqId));
}

void PostStatusData(const StatusDataCallback& callback, TransferStatusData data) {
  // Copied out first because the call below moves data into the job while also formatting the
  // job's name.
  const int64_t seqId = data.seqId;
  Fiber::Async(
      [callback, data = std::move(data)] {
        if (callback) callback(data);
      },
      Fiber::GetLogicExecutorNoexcept(), fmt::format("ft task[{}] status change ", seqId));
}
}  // namespace

FileTransferImpl::FileTransferImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.file_transfer")),
      m_scheduler(std::make_shared<FileTransferScheduler>()) {}

FileTransferImpl::~FileTransferImpl() = default;

void FileTransferImpl::OnStart() { m_logger->Info("on start"); }
void FileTransferImpl::OnStop() { m_logger->Info("on stop"); }

// Connects a task to the module through weak references only: the task stores these callbacks, so
// a strong reference to the task would keep it alive through itself, and one to the module would
// outlive its owner.
void FileTransferImpl::InstallCallbacks(const std::shared_ptr<FileTransferTask>& task, Report report) {
  std::weak_ptr<FileTransferImpl> self = shared_from_this();
  std::weak_ptr<FileTransferTask> weakTask = task;
  // The report runs directly on the thread that changes the status, and gets a null task when the
  // task is already gone. It has to do its own posting to reach the logic executor.
  task->SetStatusCallback([weakTask, report](int64_t seqId, const TransferStatus& status, int code) {
    report(weakTask.lock(), seqId, status, code);
  });
  // Posted rather than called in place: OnTaskFinish drops the list's reference to the task, whose
  // own code is still running here.
  task->SetFinishCallback([self](int64_t seqId) {
    Fiber::Async(
        [self, seqId] {
          if (auto module = self.lock()) module->OnTaskFinish(seqId);
        },
        Fiber::GetLogicExecutorNoexcept(), fmt::format("ft task[{}] finish", seqId));
  });
  const int64_t seqId = task->SeqId();
  task->SetActionFinishCallback([self, seqId](const std::string& bizType, int64_t actionId) {
    Fiber::Async(
        [self, bizType, actionId] {
          if (auto module = self.lock()) module->OnActionFinish(bizType, actionId);
        },
        Fiber::GetLogicExecutorNoexcept(), fmt::format("ft task[{}] action[{}] finish", seqId, actionId));
  });
}

// Scheduling picks Waiting actions only, so false means that queueing the task would start
// nothing.
bool FileTransferImpl::AnyWaiting(const FileTransferTask& task) {
  for (const auto& action : task.Actions()) {
    if (action->Status() == TransferStatus::Waiting) return true;
  }
  return false;
}

// The task must be in the list before scheduling, which walks m_tasks; the list also keeps it
// alive, since started jobs hold their action weakly. The id comes back even when no slot was
// free, and the task then waits for a later pass.
int64_t FileTransferImpl::Queue(const std::shared_ptr<FileTransferTask>& task, const std::string& bizType) {
  m_tasks.push_back(task);
  DoTaskScheduling(bizType);
  return task->SeqId();
}

int64_t FileTransferImpl::Upload(const UploadInfo& info, const StatusCallback& callback) {
  m_logger->Info("upload file,bizType[{}] file[{}] size[{}]", info.bizType, info.file, info.size);
  auto task = std::make_shared<FileTransferTaskHttpUpload>(info.bizType);
  task->SetFileInfo(info.file, info.size);
  InstallCallbacks(task, [callback](const std::shared_ptr<FileTransferTask>&, int64_t seqId,
                                    const TransferStatus& status, int code) { PostStatus(callback, seqId, status, code); });
  task->AddParts(info.parts);
  // With nothing to send, the task is dropped unqueued and the callback runs inside this call,
  // before -1 is returned.
  if (!AnyWaiting(*task)) {
    m_logger->Info("no part need upload");
    if (callback) callback(-1, TransferStatus::Failed, -1);
    return -1;
  }
  return Queue(task, info.bizType);
}

// Shared body of both AppendUpload overloads. The task keeps `report`, which must therefore own
// what it captures; `empty` is called before this returns or not at all, so it may capture by
// reference.
int64_t FileTransferImpl::AppendUploadWith(const AppendUploadInfo& info, Report report,
                                           const std::function<void()>& empty) {
  m_logger->Info("append upload file,bizType[{}] file[{}] size[{}]", info.bizType, info.file, info.size);
  auto task = std::make_shared<FileTransferTaskHttpAppendUpload>(info.bizType);
  task->SetFileInfo(info.file, info.size);
  InstallCallbacks(task, std::move(report));
  task->AddUploadInfo(info);
  if (!AnyWaiting(*task)) {
    m_logger->Info("no part need upload");
    empty();
    return -1;
  }
  return Queue(task, info.bizType);
}

int64_t FileTransferImpl::AppendUpload(const AppendUploadInfo& info, const StatusCallback& callback) {
  return AppendUploadWith(
      info,
      [callback](const std::shared_ptr<FileTransferTask>&, int64_t seqId, const TransferStatus& status, int code) {
        PostStatus(callback, seqId, status, code);
      },
      [&callback] {
        if (callback) callback(-1, TransferStatus::Failed, -1);
      });
}

int64_t FileTransferImpl::AppendUpload(const AppendUploadInfo& info, const StatusDataCallback& callback) {
  return AppendUploadWith(
      info,
      [callback](const std::shared_ptr<FileTransferTask>& task, int64_t seqId, const TransferStatus& status,
                 int code) {
        TransferStatusData data{seqId, status, code, {}, {}, {}};
        // Headers and body are copied now, while the task is held; by the time the posted job
        // runs, the task may have left the list. Without a task they stay empty.
        if (task) {
          data.headers = task->GetResponseHeaders();
          data.body = task->GetResponseBody();
        }
        PostStatusData(callback, std::move(data));
      },
      [&callback] {
        if (callback) callback(TransferStatusData{-1, TransferStatus::Failed, -1, {}, {}, {}});
      });
}

// Queues the single part without an AnyWaiting check, so the caller gets the task's id in every
// case and hears the outcome through `report`.
int64_t FileTransferImpl::DownloadWith(const DownloadInfo& info, Report report) {
  m_logger->Info("download file,bizType[{}] file[{}] size[{}]", info.bizType, info.file, info.size);
  auto task = std::make_shared<FileTransferTaskHttpDownload>(info.bizType);
  task->FileTransferTask::SetFileInfo(info.file, info.size);
  task->PrepareFile(info.resume);
  task->SetBounds(info.size, info.maxSize);
  task->SetRequestHeaders(info.headers);
  InstallCallbacks(task, std::move(report));
  task->AddPart(1, info.url);
  return Queue(task, info.bizType);
}

int64_t FileTransferImpl::Download(const DownloadInfo& info, const StatusCallback& callback) {
  return DownloadWith(info, [callback](const std::shared_ptr<FileTransferTask>&, int64_t seqId,
                                            const TransferStatus& status,
                                            int code) { PostStatus(callback, seqId, status, code); });
}

int64_t FileTransferImpl::Download(const DownloadInfo& info, const StatusDataCallback& callback) {
  return DownloadWith(info, [callback](const std::shared_ptr<FileTransferTask>& task, int64_t seqId,
                                            const TransferStatus& status, int code) {
    TransferStatusData data{seqId, status, code, {}, {}, {}};
    if (task) data.fileName = task->GetFileName();
    PostStatusData(callback, std::move(data));
  });
}

int64_t FileTransferImpl::MultiDownload(const MultiDownloadInfo& info, const StatusCallback& callback) {
  m_logger->Info("multi download file,bizType[{}] file[{}] size[{}]", info.bizType, info.file, info.size);
  auto task = std::make_shared<FileTransferTaskHttpMultiDownload>(info.bizType);
  // The qualified name picks the base class's version, so file and size are set before
  // PrepareFile; the unqualified call follows once the file is prepared.
  task->FileTransferTask::SetFileInfo(info.file, info.size);
  task->PrepareFile(info.parts);
  task->SetFileInfo(info.file, info.size);
  task->SetRequestHeaders(info.headers);
  InstallCallbacks(task, [callback](const std::shared_ptr<FileTransferTask>&, int64_t seqId,
                                    const TransferStatus& status, int code) { PostStatus(callback, seqId, status, code); });
  task->AddParts(info.parts);
  // No Waiting chunk means there is nothing left to fetch, so unlike an upload this counts as
  // Success. The task is never queued and no action will finish it, hence the Recycle here.
  if (!AnyWaiting(*task)) {
    m_logger->Info("no part need download");
    task->Recycle();
    if (callback) callback(-1, TransferStatus::Success, 0);
    return -1;
  }
  return Queue(task, info.bizType);
}

// True means that a listed task has this id, not that its transfer has stopped. The task stays
// listed until its finish job runs, so the list does not change under this loop.
bool FileTransferImpl::Cancel(int64_t seqId) {
  m_logger->Debug("cancel transfer,seqId[{}]", seqId);
  for (const auto& task : m_tasks) {
    if (task->SeqId() != seqId) continue;
    for (const auto& action : task->Actions()) action->Cancel();
    return true;
  }
  return false;
}

// Starts nothing by itself: a raised limit takes effect at the next scheduling pass.
void FileTransferImpl::SetBizTypeMaxCount(const std::string& bizType, int count) {
  m_scheduler->SetMaxCount(bizType, count);
}

TransferProgressInfo FileTransferImpl::GetTransferProgress(int64_t seqId) {
  for (const auto& task : m_tasks) {
    if (task->SeqId() == seqId) return {seqId, task->TotalSize(), task->TransferredSize()};
  }
  // An unknown id and one whose task has already finished look the same: a default info.
  return {};
}

void FileTransferImpl::OnTaskFinish(int64_t seqId) {
  m_logger->Info("on task finish,seqId[{}]", seqId);
  for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
    if ((*it)->SeqId() != seqId) continue;
    // The erase invalidates the iterator, so the loop must end here. The count logged next is of
    // the tasks still listed.
    m_tasks.erase(it);
    m_logger->Info("OnTaskFinish, seq id: {}, after erase,action count: {}", seqId, m_tasks.size());
    return;
  }
}

// The action is found through m_tasks, so this must run before OnTaskFinish removes its task, or
// the slot is not given back.
void FileTransferImpl::OnActionFinish(const std::string& bizType, int64_t actionId) {
  m_logger->Info("on action finish,bizType[{}],seqId[{}]", bizType, actionId);
  // Only an action that took a slot gives one back: one canceled while
  // waiting would otherwise free a slot another action holds.
  for (const auto& task : m_tasks) {
    for (const auto& action : task->Actions()) {
      if (action->Id() != actionId) continue;
      if (action->slotTaken) {
        // Cleared so that a second finish of the same action cannot return the slot twice.
        action->slotTaken = false;
        m_scheduler->MinusType(bizType, 1);
      }
    }
  }
  // The empty type skips the early check, so tasks of other types can use the freed capacity too.
  DoTaskScheduling("");
}

// Serves tasks in queue order, giving each as many slots as its type allows before moving on. With
// a limit of 2 and three Waiting actions, two start and the third waits until OnActionFinish runs
// another pass. A full type only ends its own task's turn; no free count at all ends the pass.
void FileTransferImpl::DoTaskScheduling(const std::string& bizType) {
  m_logger->Info("do task scheduling start[{}]", bizType);
  if (!bizType.empty() && !m_scheduler->JudgeType(bizType, 1)) {
    m_logger->Debug("biz type[{}] no more action allowed", bizType);
    return;
  }
  for (const auto& task : m_tasks) {
    if (m_scheduler->GetFreeCount() == 0) {
      m_logger->Info("no free resources");
      break;
    }
    for (;;) {
      if (!m_scheduler->JudgeType(task->BizType(), 1)) {
        m_logger->Debug("task[{}] ,biz type[{}] no more action allowed", task->SeqId(), task->BizType());
        break;
      }
      std::shared_ptr<FileTransferAction> next;
      for (const auto& action : task->Actions()) {
        if (action->Status() == TransferStatus::Waiting) {
          next = action;
          break;
        }
      }
      if (!next) break;
      // JudgeType above only asks; this takes the slot, and can still refuse.
      if (!m_scheduler->IncreaseType(task->BizType(), 1)) {
        m_logger->Debug("task[{}] ,biz type[{}] no more action allowed", task->SeqId(), task->BizType());
        break;
      }
      m_logger->Info("pick action,seqId[{}],actionId[{}]", task->SeqId(), next->Id());
      // Set before the action can run, so that its finish job finds the slot to return. OnReady
      // must then move the action out of Waiting, or the next turn of this loop would pick it
      // again.
      next->slotTaken = true;
      next->OnReady();
      Start(next);
    }
  }
  m_logger->Info("do task scheduling end");
}

void FileTransferImpl::Start(const std::shared_ptr<FileTransferAction>& action) {
  // Created on first use and shared by all actions, so their Execute calls run one at a time;
  // Execute returns at once, so the requests themselves still overlap.
  if (!m_executor) {
    m_executor = std::make_shared<base::threading::StrandExecutor>("marl.common.file_transfer",
                                                                    Fiber::GetWorkerExecutorNoexcept());
  }
  // The task owns the action; if it is gone before the job runs, there is nothing left to start.
  std::weak_ptr<FileTransferAction> weak = action;
  Fiber::Async(
      [weak] {
        auto action = weak.lock();
        if (!action) return;
        try {
          action->Execute();
        } catch (const std::exception& error) {
          // A stopping manager: the action ends, so its slot comes back.
          action->Fail(kExecuteFailed, error.what());
        }
      },
      m_executor, "file transfer action ready");
}

}  // namespace marl::file_transfer
