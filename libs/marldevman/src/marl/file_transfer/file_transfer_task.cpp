/*
 * Drives one file's transfer through its actions and turns their statuses into one status for the
 * task. An action's status change is posted to the logic executor, where the task recounts all
 * actions, reports a finished one, and derives its own status; progress is summed directly on the
 * calling thread. When the task ends, Recycle releases the file before the callbacks hear of it.
 * Multi-part downloads also keep a record of finished parts beside the file, so that a later run
 * can tell written parts from gaps. The file must be opened through SetFileInfo before parts are
 * added, because the actions receive the descriptor at that moment.
 */
#include "file_transfer_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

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

// Resetting m_fd lets both Recycle and the destructor call this without closing a descriptor
// twice.
void FileTransferTask::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// A size of 0 or less counts as unknown; UpdateProgress then fills it in from the actions' totals.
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
  // Weak on both sides: the task owns the action and the action owns these callbacks, so a shared
  // pointer in either capture would form a cycle and neither would be freed.
  std::weak_ptr<FileTransferAction> weakAction = action;
  action->SetStatusCallback([self, weakAction] {
    base::threading::Fiber::Async(
        [self, weakAction] {
          // The shared pointer held here keeps the task alive through the whole call, even if one
          // of its callbacks drops the module's reference.
          auto task = self.lock();
          auto action = weakAction.lock();
          if (task && action) task->OnActionStatusChanged(action);
        },
        base::threading::Fiber::GetLogicExecutorNoexcept(), "OnStatusChange");
  });
  // Not posted, unlike the status: UpdateProgress runs on whichever thread reports, and writes
  // only atomics.
  action->SetProgressCallback([self] {
    if (auto task = self.lock()) task->UpdateProgress();
  });
  m_logger->Info("task[{}] add action[{}]  start pos[{}] status[{}]", m_seqId, action->Id(), action->Base(),
                 N(action->Status()));
  m_actions.push_back(action);
}

// Counts from scratch instead of adjusting by one, because an action's status may have moved on
// again before its posted job runs.
void FileTransferTask::CountActionStatus() {
  for (int& count : m_counts) count = 0;
  for (const auto& action : m_actions) {
    const int value = N(action->Status());
    // Statuses 1 to 6 map to slots 0 to 5, the same shift Count uses; other values are left out.
    if (value >= 1 && value <= 6) ++m_counts[value - 1];
  }
}

void FileTransferTask::OnActionStatusChanged(const std::shared_ptr<FileTransferAction>& action) {
  CountActionStatus();
  const TransferStatus status = action->Status();
  const bool final =
      status == TransferStatus::Failed || status == TransferStatus::Canceled || status == TransferStatus::Success;
  // Several posted jobs can see the same final status, so the flag makes sure the action's end is
  // handled once. OnActionSucceeded comes first, so a part is recorded before the module hears of
  // it and before UpdateStatus can recycle the task.
  if (final && !action->finishReported) {
    action->finishReported = true;
    if (status == TransferStatus::Success) OnActionSucceeded(*action);
    if (m_actionFinishCallback) m_actionFinishCallback(m_bizType, action->Id());
  }
  UpdateStatus();
}

// The order of the tests matters: a running action outweighs all else, and failure or cancellation
// counts only once nothing is waiting or ready. A mix of failed and canceled actions ends as
// Canceled.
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
    // The first code above 0 (an answer's status or the engine's code), else
    // the first failure's own code: the last action's code would be 0 when
    // that action succeeded, which reads as success to the caller.
    int32_t firstFailure = 0;
    // Codes 0, -5 and 404 in this order give 404; codes 0 and -5 give -5.
    bool positive = false;
    for (const auto& action : m_actions) {
      const int32_t own = action->Code();
      if (own > 0) {
        code = own;
        positive = true;
        break;
      }
      // A failed action whose code is 0 leaves firstFailure at 0, so a later failure can still
      // supply the code.
      if (firstFailure == 0 && action->Status() == TransferStatus::Failed) firstFailure = own;
    }
    if (!positive) code = firstFailure;
  } else if (canceled > 0 && waiting == 0 && ready == 0) {
    next = TransferStatus::Canceled;
  } else if (success == static_cast<int>(m_actions.size())) {
    next = TransferStatus::Success;
  } else {
    // Nothing to report yet: with one action successful, one failed and one waiting, the task
    // keeps its status until the waiting one moves.
    return;
  }
  m_logger->Info("task[{}] old status[{}],new status[{}]", m_seqId, N(m_status), N(next));
  // Recounts that lead to the same status end here, so Recycle and the callbacks run once per
  // change.
  if (m_status.exchange(next) == next) return;
  if (finished) {
    m_logger->Info("task[{}] all action finish", m_seqId);
    // Recycle comes before both callbacks, so whoever is told of the end finds the file already
    // cut and closed.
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
  // Also leaves early while no byte has arrived, so an unknown total is filled in only with the
  // first real progress.
  if (now == m_transferredSize) return;
  m_transferredSize = now;
  if (m_totalSize <= 0) m_totalSize = total;
}

// This and the two getters below return the first non-empty answer in the order the actions were
// added, or an empty value when none has one.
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
  // With resume, the bytes already there are kept for the action to continue from.
  if (base::filesystem::pathFileSizeI64(m_path) != 0 && !resume) {
    m_logger->Info("task[{}] resize to 0", m_seqId);
    base::filesystem::ResizeFile(m_path, 0);
  }
}

// The bounds, path and headers are read here, so they must be set before the part is added.
void FileTransferTaskHttpDownload::AddPart(int /*partNumber*/, const std::string& url) {
  auto action = std::make_shared<FileTransferActionHttpDownload>(TransferStatus::Waiting, Manager());
  action->SetUrl(url);
  action->SetFilePath(m_path);
  action->SetBounds(m_expected, m_maxSize);
  action->SetRequestHeaders(m_requestHeaders);
  AddAction(action, shared_from_this());
}

// ---- multi-part download ----

namespace {
// The parts a record names; a torn or foreign line counts for nothing.
std::set<std::pair<int64_t, int64_t>> ReadRecord(const std::string& path, bool& present) {
  std::set<std::pair<int64_t, int64_t>> parts;
  const int fd = base::filesystem::OpenRegularFile(path, O_RDONLY);
  // Tells a missing record from an empty one: without a record the file's size decides, while an
  // empty record means that no part is complete.
  present = fd >= 0;
  if (fd < 0) return parts;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // the last line was cut short
    long long offset = -1, size = -1;
    char tail = 0;
    // The trailing %c catches leftovers: "0 100" yields 2 fields and is accepted, "0 100x" yields
    // 3 and is dropped.
    if (std::sscanf(text.substr(at, end - at).c_str(), "%lld %lld%c", &offset, &size, &tail) == 2 && offset >= 0 &&
        size >= 0) {
      parts.emplace(offset, size);
    }
    at = end + 1;
  }
  return parts;
}

// Offset 100 and size 50 give "100 50" and a newline; ReadRecord takes the newline as the sign
// that the line was written whole.
std::string RecordLine(int64_t offset, int64_t size) {
  return std::to_string(offset) + " " + std::to_string(size) + "\n";
}

// write may take only part of the text, so the loop goes on from where it stopped and retries
// after a signal.
bool AppendAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

void FileTransferTaskHttpMultiDownload::PrepareFile(const std::vector<DownloadPart>& parts) {
  const int64_t size = base::filesystem::pathFileSizeI64(m_path);
  bool recorded = false;
  const auto complete = ReadRecord(RecordPath(m_path), recorded);
  int64_t keep = 0;
  m_complete.clear();
  for (const auto& part : parts) {
    // Parts must come in ascending order without gaps. With parts (0,100), (100,100), (200,50), no
    // record and a file of 220 bytes, the first two pass, the third has only 20 of its 50, and the
    // file is cut to 200. Subtracting avoids an overflow of offset plus size.
    if (size - part.offset < part.size) break;
    // Bytes beyond a part that never ended are no proof of it: a process
    // that died mid-transfer leaves later chunks behind gaps.
    if (recorded && !complete.contains({part.offset, part.size})) break;
    keep = part.offset + part.size;
    m_complete.emplace_back(part.offset, part.size);
  }
  if (size == 0) return;
  m_logger->Info("task[{}] resize to [{}]", m_seqId, keep);
  if (keep < size) base::filesystem::ResizeFile(m_path, keep);
}

// Replaces the whole record with m_complete as it stands, so a part missing from that list loses
// its line.
bool FileTransferTaskHttpMultiDownload::WriteRecord() {
  const int fd = base::filesystem::OpenRegularFile(RecordPath(m_path), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  std::string text;
  for (const auto& [offset, size] : m_complete) text += RecordLine(offset, size);
  const bool ok = AppendAll(fd, text);
  // close comes first in the condition so that the descriptor is released even when writing
  // failed.
  return ::close(fd) == 0 && ok;
}

void FileTransferTaskHttpMultiDownload::SetFileInfo(const std::string& path, int64_t size) {
  FileTransferTask::SetFileInfo(path, size);
  // Read and write, no append: each chunk is written at its own offset.
  m_fd = OpenFor(path, O_RDWR | O_CREAT);
  if (m_fd < 0) {
    // errno is saved at once because the logging call may change it.
    const int error = errno;
    m_logger->Info("FileTransferTaskHttpMultiDownload SetFileInfo, open file failed, {}, {}", error,
                   std::strerror(error));
    return;
  }
  // The record is in place before the first chunk is written.
  if (!WriteRecord()) m_logger->Warn("task[{}] part record not written", m_seqId);
}

void FileTransferTaskHttpMultiDownload::OnActionSucceeded(const FileTransferAction& action) {
  // Its bytes are written (pwrite returned) before its end is recorded.
  m_complete.emplace_back(action.Start(), action.Length());
  // No O_CREAT: a record that could not be written earlier stays absent instead of being started
  // here with only this part.
  const int fd = base::filesystem::OpenRegularFile(RecordPath(m_path), O_WRONLY | O_APPEND);
  if (fd < 0 || !AppendAll(fd, RecordLine(action.Start(), action.Length()))) {
    m_logger->Warn("task[{}] part record not written", m_seqId);
  }
  if (fd >= 0) ::close(fd);
}

void FileTransferTaskHttpMultiDownload::Recycle() {
  m_logger->Info("task[{}] recycling", m_seqId);
  // Chunks land out of order: keep only the leading run of complete ones, so
  // that the file's size again tells how far it is complete.
  int64_t keep = 0;
  bool all = true;
  m_complete.clear();
  // Stops at the first action that is not Success: of three 100-byte parts with only the second
  // failed, the file is cut to 100 and the finished third part is fetched again next time.
  for (const auto& action : m_actions) {
    if (action->Status() != TransferStatus::Success) {
      all = false;
      break;
    }
    keep = action->Start() + action->Length();
    m_complete.emplace_back(action->Start(), action->Length());
  }
  if (!all && m_fd >= 0 && ::ftruncate(m_fd, keep) != 0) {
    m_logger->Warn("task[{}] cut to [{}] failed", m_seqId, keep);
  }
  // A complete file needs no record, since its size alone covers every part; otherwise the record
  // is rewritten to match the cut file.
  if (all) {
    base::filesystem::pathRemoveFile(RecordPath(m_path));
  } else if (!WriteRecord()) {
    m_logger->Warn("task[{}] part record not written", m_seqId);
  }
  // Last, because ftruncate above still needs the descriptor.
  CloseFile();
}

void FileTransferTaskHttpMultiDownload::AddParts(const std::vector<DownloadPart>& parts) {
  const auto manager = Manager();
  const int64_t size = base::filesystem::pathFileSizeI64(m_path);
  for (const auto& part : parts) {
    // Relies on PrepareFile having cut the file to its complete parts: at 200 bytes, part
    // (100,100) starts as Success and part (200,50) as Waiting.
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
// Returns -1 on failure after logging it; the task goes on and its actions are given that
// descriptor.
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
    // Parts that need no upload are still added, as Success, because the task succeeds only when
    // the successes equal the number of actions.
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

// The whole append is a single action, so the task's final status and code are those of this
// action.
void FileTransferTaskHttpAppendUpload::AddUploadInfo(const AppendUploadInfo& info) {
  auto action = std::make_shared<FileTransferActionHttpAppendUpload>(TransferStatus::Waiting, Manager());
  action->SetUrl(info.url);
  action->SetPartInfo(m_fd, info.offset, info.size, info.md5, info.headers);
  action->SetMethod(info.method);
  AddAction(action, shared_from_this());
}

}  // namespace marl::file_transfer
