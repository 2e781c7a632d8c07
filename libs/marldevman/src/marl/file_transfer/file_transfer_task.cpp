#include "file_transfer_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "marl/base/algorithm/snow_flake.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::file_transfer {

namespace {
int N(TransferStatus status) { return static_cast<int>(status); }

int OpenFor(const std::string& path, int flags) { return base::filesystem::OpenRegularFile(path, flags); }
}  // namespace

FileTransferTask::FileTransferTask(TransferType type, std::string bizType)
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.file_transfer")),
      m_seqId(base::algorithm::snow_flake::GenerateSeqId()),
      m_type(type),
      m_bizType(std::move(bizType)) {}

FileTransferTask::~FileTransferTask() { CloseFile(); }

void FileTransferTask::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void FileTransferTask::SetFileInfo(const std::string& path, int64_t size) {
  m_path = path;
  m_totalSize = size;
  m_transferredSize = 0;
}

void FileTransferTask::Recycle() {}

std::weak_ptr<connection::HttpConnectionManager> FileTransferTask::Manager() {
  try {
    return base::module::ModuleManager::GetInstance()->Get<connection::HttpConnectionManager>(true);
  } catch (const std::exception&) {
    return {};  // the actions end Failed when they run
  }
}

void FileTransferTask::AddAction(const std::shared_ptr<FileTransferAction>& action,
                                 const std::weak_ptr<FileTransferTask>& self) {
  std::weak_ptr<FileTransferAction> weakAction = action;
  action->SetStatusCallback([self, weakAction] {
    base::threading::Fiber::Async(
        [self, weakAction] {
          auto task = self.lock();
          auto action = weakAction.lock();
          if (task && action) task->OnActionStatusChanged(action);
        },
        base::threading::Fiber::GetLogicExecutorNoexcept(), "OnStatusChange");
  });
  action->SetProgressCallback([self] {
    if (auto task = self.lock()) task->UpdateProgress();
  });
  m_logger->Info("task[{}] add action[{}]  start pos[{}] status[{}]", m_seqId, action->Id(), action->Base(),
                 N(action->Status()));
  m_actions.push_back(action);
}

void FileTransferTask::CountActionStatus() {
  for (int& count : m_counts) count = 0;
  for (const auto& action : m_actions) {
    const int value = N(action->Status());
    if (value >= 1 && value <= 6) ++m_counts[value - 1];
  }
}

void FileTransferTask::OnActionStatusChanged(const std::shared_ptr<FileTransferAction>& action) {
  CountActionStatus();
  const TransferStatus status = action->Status();
  const bool final =
      status == TransferStatus::Failed || status == TransferStatus::Canceled || status == TransferStatus::Success;
  if (final && !action->finishReported) {
    action->finishReported = true;
    if (m_actionFinishCallback) m_actionFinishCallback(m_bizType, action->Id());
  }
  UpdateStatus();
}

void FileTransferTask::UpdateStatus() {
  const int waiting = Count(TransferStatus::Waiting), ready = Count(TransferStatus::Ready),
            transfering = Count(TransferStatus::Transfering), failed = Count(TransferStatus::Failed),
            canceled = Count(TransferStatus::Canceled), success = Count(TransferStatus::Success);
  TransferStatus next;
  bool finished = true;
  int code = 0;
  if (transfering > 0) {
    next = TransferStatus::Transfering;
    finished = false;
  } else if (failed > 0 && waiting == 0 && ready == 0 && canceled == 0) {
    next = TransferStatus::Failed;
    // The first failure's code, whatever its sign: a code of 0 would read as
    // success to the caller.
    for (const auto& action : m_actions) {
      if (action->Status() == TransferStatus::Failed) {
        code = action->Code();
        break;
      }
    }
  } else if (canceled > 0 && waiting == 0 && ready == 0) {
    next = TransferStatus::Canceled;
  } else if (success == static_cast<int>(m_actions.size())) {
    next = TransferStatus::Success;
  } else {
    return;
  }
  m_logger->Info("task[{}] old status[{}],new status[{}]", m_seqId, N(m_status), N(next));
  if (m_status.exchange(next) == next) return;
  if (finished) {
    m_logger->Info("task[{}] all action finish", m_seqId);
    Recycle();
    if (m_finishCallback) m_finishCallback(m_seqId);
  }
  if (m_statusCallback) m_statusCallback(m_seqId, next, code);
}

void FileTransferTask::UpdateProgress() {
  int64_t now = 0, total = 0;
  for (const auto& action : m_actions) {
    now += action->Now();
    total += action->Total();
  }
  if (now == m_transferredSize) return;
  m_transferredSize = now;
  if (m_totalSize <= 0) m_totalSize = total;
}

std::string FileTransferTask::GetFileName() const {
  for (const auto& action : m_actions) {
    auto name = action->GetFileName();
    if (!name.empty()) return name;
  }
  return {};
}

HeaderMap FileTransferTask::GetResponseHeaders() const {
  for (const auto& action : m_actions) {
    auto headers = action->ResponseHeaders();
    if (!headers.empty()) return headers;
  }
  return {};
}

std::string FileTransferTask::GetResponseBody() const {
  for (const auto& action : m_actions) {
    auto body = action->ResponseBody();
    if (!body.empty()) return body;
  }
  return {};
}

// ---- whole-file download ----

void FileTransferTaskHttpDownload::PrepareFile(bool resume) {
  if (base::filesystem::pathFileSizeI64(m_path) != 0 && !resume) {
    m_logger->Info("task[{}] resize to 0", m_seqId);
    base::filesystem::ResizeFile(m_path, 0);
  }
}

void FileTransferTaskHttpDownload::AddPart(int /*partNumber*/, const std::string& url) {
  auto action = std::make_shared<FileTransferActionHttpDownload>(TransferStatus::Waiting, Manager());
  action->SetUrl(url);
  action->SetFilePath(m_path);
  action->SetRequestHeaders(m_requestHeaders);
  AddAction(action, shared_from_this());
}

// ---- multi-part download ----

void FileTransferTaskHttpMultiDownload::PrepareFile(const std::vector<DownloadPart>& parts) {
  const int64_t size = base::filesystem::pathFileSizeI64(m_path);
  if (size == 0) return;
  int64_t keep = 0;
  for (const auto& part : parts) {
    if (size - part.offset < part.size) break;
    keep = part.offset + part.size;
  }
  m_logger->Info("task[{}] resize to [{}]", m_seqId, keep);
  if (keep < size) base::filesystem::ResizeFile(m_path, keep);
}

void FileTransferTaskHttpMultiDownload::SetFileInfo(const std::string& path, int64_t size) {
  FileTransferTask::SetFileInfo(path, size);
  // Read and write, no append: each chunk is written at its own offset.
  m_fd = OpenFor(path, O_RDWR | O_CREAT);
  if (m_fd < 0) {
    const int error = errno;
    m_logger->Info("FileTransferTaskHttpMultiDownload SetFileInfo, open file failed, {}, {}", error,
                   std::strerror(error));
  }
}

void FileTransferTaskHttpMultiDownload::Recycle() {
  m_logger->Info("task[{}] recycling", m_seqId);
  // Chunks land out of order: keep only the leading run of complete ones, so
  // that the file's size again tells how far it is complete.
  int64_t keep = 0;
  bool all = true;
  for (const auto& action : m_actions) {
    if (action->Status() != TransferStatus::Success) {
      all = false;
      break;
    }
    keep = action->Start() + action->Length();
  }
  if (!all && m_fd >= 0 && ::ftruncate(m_fd, keep) != 0) {
    m_logger->Warn("task[{}] cut to [{}] failed", m_seqId, keep);
  }
  CloseFile();
}

void FileTransferTaskHttpMultiDownload::AddParts(const std::vector<DownloadPart>& parts) {
  const auto manager = Manager();
  const int64_t size = base::filesystem::pathFileSizeI64(m_path);
  for (const auto& part : parts) {
    const auto initial = size - part.offset >= part.size ? TransferStatus::Success : TransferStatus::Waiting;
    auto action = std::make_shared<FileTransferActionHttpMultiDownload>(initial, manager);
    action->SetUrl(part.url);
    action->SetRange(m_fd, part.offset, part.size);
    action->SetRequestHeaders(m_requestHeaders);
    AddAction(action, shared_from_this());
  }
}

// ---- uploads ----

namespace {
int OpenForReading(const std::string& path, const std::shared_ptr<base::log::Logger>& logger) {
  const int fd = OpenFor(path, O_RDONLY);
  if (fd < 0) {
    const int error = errno;
    logger->Info("SetFileInfo, open file failed, {}, {}", error, std::strerror(error));
  }
  return fd;
}
}  // namespace

void FileTransferTaskHttpUpload::SetFileInfo(const std::string& path, int64_t size) {
  FileTransferTask::SetFileInfo(path, size);
  m_fd = OpenForReading(path, m_logger);
}

void FileTransferTaskHttpUpload::Recycle() {
  m_logger->Info("task[{}] recycling", m_seqId);
  CloseFile();
}

void FileTransferTaskHttpUpload::AddParts(const std::vector<UploadPart>& parts) {
  const auto manager = Manager();
  for (const auto& part : parts) {
    const auto initial = part.needUpload ? TransferStatus::Waiting : TransferStatus::Success;
    auto action = std::make_shared<FileTransferActionHttpUpload>(initial, manager);
    action->SetUrl(part.url);
    action->SetPartInfo(m_fd, part.offset, part.size, part.md5, part.headers);
    AddAction(action, shared_from_this());
  }
}

void FileTransferTaskHttpAppendUpload::SetFileInfo(const std::string& path, int64_t size) {
  FileTransferTask::SetFileInfo(path, size);
  m_fd = OpenForReading(path, m_logger);
}

void FileTransferTaskHttpAppendUpload::Recycle() {
  m_logger->Info("task[{}] recycling", m_seqId);
  CloseFile();
}

void FileTransferTaskHttpAppendUpload::AddUploadInfo(const AppendUploadInfo& info) {
  auto action = std::make_shared<FileTransferActionHttpAppendUpload>(TransferStatus::Waiting, Manager());
  action->SetUrl(info.url);
  action->SetPartInfo(m_fd, info.offset, info.size, info.md5, info.headers);
  action->SetMethod(info.method);
  AddAction(action, shared_from_this());
}

}  // namespace marl::file_transfer
