#include "transfer_tasks.h"

#include <sys/stat.h>

#include <algorithm>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"

namespace marl::common::devman {

namespace {

using file_transfer::TransferStatus;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void UploadFailed() { throw base::exception::MarlException("upload file failed", base::result::kUnfinishedTask); }

}  // namespace

void TransferTasks::Add(int64_t id) {
  std::lock_guard lock(m_mutex);
  if (m_ended.count(id) == 0) m_tasks.insert(id);
}

void TransferTasks::Report(int64_t id, TransferStatus status) {
  std::lock_guard lock(m_mutex);
  if (status != TransferStatus::Failed && status != TransferStatus::Canceled && status != TransferStatus::Success) {
    if (m_ended.count(id) == 0) m_tasks.insert(id);
    return;
  }
  if (status != TransferStatus::Success) m_failed.store(true);
  m_tasks.erase(id);
  m_ended.insert(id);
  FulfilIfOver();
}

bool TransferTasks::End(int64_t id, bool success) {
  std::lock_guard lock(m_mutex);
  if (m_tasks.erase(id) == 0) return false;
  if (!success) m_failed.store(true);
  m_ended.insert(id);
  FulfilIfOver();
  return true;
}

void TransferTasks::Started() {
  std::lock_guard lock(m_mutex);
  m_started = true;
  FulfilIfOver();
}

void TransferTasks::FulfilIfOver() {
  if (m_started && m_tasks.empty()) done->SetValue(!m_failed.load());
}

std::set<int64_t> TransferTasks::Running() const {
  std::lock_guard lock(m_mutex);
  return m_tasks;
}

void TransferTaskTable::Put(int id, std::shared_ptr<TransferTasks> tasks) {
  std::lock_guard lock(m_mutex);
  m_tasks[id] = std::move(tasks);
}

std::shared_ptr<TransferTasks> TransferTaskTable::Find(int id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(id);
  return it == m_tasks.end() ? nullptr : it->second;
}

void TransferTaskTable::Remove(int id, const std::shared_ptr<TransferTasks>& tasks) {
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(id);
  if (it != m_tasks.end() && it->second == tasks) m_tasks.erase(it);
}

std::shared_ptr<TransferTasks> TransferTaskTable::TakeForCancel(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_tasks.find(id);
  if (it == m_tasks.end() || !it->second || it->second->Running().empty()) return nullptr;
  return std::exchange(it->second, nullptr);
}

int UploadProgress(const TransferTasks& tasks, const std::function<std::pair<int64_t, int64_t>(int64_t)>& bytes) {
  const int files = tasks.FileCount();
  if (files <= 0) return 100;
  const auto running = tasks.Running();
  int64_t sum = (files - static_cast<int64_t>(running.size())) * 100;
  for (const int64_t task : running) {
    const auto [sent, total] = bytes(task);
    if (total > 0 && sent > 0) sum += static_cast<int64_t>(static_cast<double>(sent) / total * 100.0);
  }
  return static_cast<int>(sum / files);
}

std::string MissingUploadFile(const UploadUrlRequest& request, const UploadUrlResponse& reply) {
  const std::size_t n = std::min(request.params.size(), reply.params.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!reply.params[i].url.empty() && !IsRegularFile(request.params[i].filePath)) return request.params[i].filePath;
  }
  return {};
}

void TransferAndWait(file_transfer::FileTransfer& transfer, const std::string& business,
                     const UploadUrlRequest& request, const UploadUrlResponse& reply,
                     const std::shared_ptr<TransferTasks>& tasks, base::log::Logger& logger) {
  const std::string missing = MissingUploadFile(request, reply);
  if (!missing.empty()) {
    // Reporting success for a file never sent would lose it without a trace.
    logger.Warn("file[{}] not exist", missing);
    UploadFailed();
  }
  const std::size_t n = std::min(request.params.size(), reply.params.size());
  for (std::size_t i = 0; i < n && !tasks->Failed(); ++i) {
    const auto& url = reply.params[i].url;
    if (url.empty()) continue;
    const auto& path = request.params[i].filePath;
    struct stat st {};
    ::stat(path.c_str(), &st);
    file_transfer::UploadInfo info;
    info.bizType = business;
    info.file = path;
    info.size = st.st_size;
    file_transfer::UploadPart part;
    part.offset = 0;
    part.size = st.st_size;
    part.url = url;
    part.needUpload = true;
    part.headers = reply.header;
    info.parts.push_back(std::move(part));
    const int64_t id = transfer.Upload(
        info, [tasks](int64_t seqId, const TransferStatus& status, int) { tasks->Report(seqId, status); });
    if (id < 0) {
      tasks->Fail();
    } else {
      tasks->Add(id);
    }
  }
  const std::set<int64_t> started = tasks->Running();
  tasks->Started();
  if (started.empty() && !tasks->Failed()) return;
  bool ok = false;
  if (tasks->done->WaitFor(kUploadWaitLimit)) {
    auto [switcher, future] = tasks->done->GetFuture();
    ok = future.get();
  } else {
    logger.Warn("upload not finished in {} min, canceled", kUploadWaitLimit.count());
  }
  if (!ok) {
    for (const int64_t id : tasks->Running()) transfer.Cancel(id);
    for (const int64_t id : started) transfer.Cancel(id);
    UploadFailed();
  }
}

}  // namespace marl::common::devman
