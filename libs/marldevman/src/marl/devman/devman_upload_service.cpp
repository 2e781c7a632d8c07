#include "devman_upload_service.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/promise.h"
#include "transfer_tasks.h"

namespace marl::common::devman {

namespace {

using base::exception::MarlException;

// One alarm upload per process, whichever module instance runs it.
std::atomic<bool> g_alarmUploading{false};

class AlarmFlag {
 public:
  AlarmFlag() {
    if (g_alarmUploading.exchange(true)) throw MarlException("already uploading alarm", 902010);
  }
  ~AlarmFlag() { g_alarmUploading.store(false); }
  AlarmFlag(const AlarmFlag&) = delete;
  AlarmFlag& operator=(const AlarmFlag&) = delete;
};

// The archive of a compression is removed on every way out.
class ArchiveRemover {
 public:
  explicit ArchiveRemover(std::string path) : m_path(std::move(path)) {}
  ~ArchiveRemover() { base::filesystem::Path(m_path).RemoveFile(); }
  ArchiveRemover(const ArchiveRemover&) = delete;
  ArchiveRemover& operator=(const ArchiveRemover&) = delete;

 private:
  std::string m_path;
};

// The compression's answer, or the removal of its archive when the waiter has
// given up before it came.
struct CompressWait {
  using Outcome = std::tuple<int, std::string, std::string>;
  std::mutex mutex;
  bool abandoned = false;
  std::optional<Outcome> outcome;
  base::threading::Promise<void> arrived;

  void Complete(int code, const std::string& message, const std::string& path) {
    {
      std::lock_guard lock(mutex);
      if (abandoned) {
        if (!path.empty()) base::filesystem::Path(path).RemoveFile();
        return;
      }
      outcome.emplace(code, message, path);
    }
    arrived.SetValue();
  }
  std::optional<Outcome> Wait(std::chrono::nanoseconds limit) {
    try {
      arrived.WaitFor(limit);
    } catch (...) {  // the executor stops: the archive must not stay behind
      Abandon();
      throw;
    }
    return Abandon();
  }
  std::optional<Outcome> Abandon() {
    std::lock_guard lock(mutex);
    if (!outcome) abandoned = true;
    return outcome;
  }
};

[[noreturn]] void UploadFailed() { throw MarlException("upload file failed", base::result::kUnfinishedTask); }

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

DevmanUploadService::DevmanUploadService(std::shared_ptr<DevmanClient> client, std::shared_ptr<FileUploader> uploader,
                             std::shared_ptr<file_transfer::FileTransfer> fileTransfer)
    : m_client(std::move(client)),
      m_fileUploader(std::move(uploader)),
      m_fileTransfer(std::move(fileTransfer)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.devman")) {}

DevmanUploadService::~DevmanUploadService() { CancelCompressions(); }

bool DevmanUploadService::UploadFeedback(const marl::devman::Feedback& feedback, int taskId,
                                         const std::shared_ptr<HttpProcess>& process) {
  if (!m_fileUploader) return false;
  UploadUrlRequest request{m_client->GetClientId(), {}};
  if (IsRegularFile(feedback.logPath)) {
    request.params.push_back({UploadTypeFeedback, FileName(feedback.logPath), UploadFileTypeLog, feedback.logPath});
  }
  const std::pair<const std::vector<std::string>*, UploadFileType> lists[] = {
      {&feedback.imageFiles, UploadFileTypeImage},
      {&feedback.audioFiles, UploadFileTypeAudio},
      {&feedback.videoFiles, UploadFileTypeVideo}};
  for (const auto& [files, type] : lists) {
    for (const auto& path : *files) request.params.push_back({UploadTypeFeedback, FileName(path), type, path});
  }
  const UploadResult result = m_fileUploader->Upload(request, taskId);
  m_logger->Info("upload result: {}, remote path: {}", result.success, result.remotePath);
  if (!result.success) return false;
  marl::devman::Feedback finished = feedback;
  finished.logPath = result.remotePath;
  m_fileUploader->FinishFeedbackUpload(finished, result.sessionId, process);
  return true;
}

int DevmanUploadService::GetProgress(int taskId) { return m_fileUploader ? m_fileUploader->GetProgress(taskId) : -1; }

void DevmanUploadService::Cancel(int taskId) {
  if (m_fileUploader) m_fileUploader->Cancel(taskId);
}

void DevmanUploadService::UploadAlarm2(const marl::devman::AlarmInfo& alarm) {
  const AlarmFlag flag;
  base::log::Log::CompressItems items(alarm.files.begin(), alarm.files.end());
  items.emplace_back(base::filesystem::GetAppWorkPath().Append("log").GetUtf8String(), "");
  auto wait = std::make_shared<CompressWait>();
  const int number = m_compressSeq++;
  const int id = base::log::Log::Compress(
      std::move(items),
      [wait](int code, const std::string& message, const std::string& path) { wait->Complete(code, message, path); });
  m_compressTasks[number] = id;
  const auto outcome = wait->Wait(kUploadWaitLimit);
  m_compressTasks.erase(number);
  if (!outcome) {
    base::log::Log::CancelCompress(id);
    m_logger->Warn("alarm compression not finished in {} min, canceled", kUploadWaitLimit.count());
    UploadFailed();
  }
  const auto& [code, message, path] = *outcome;
  const ArchiveRemover remover(path);
  if (code != base::result::kSuccess) {
    m_logger->Warn("Log::Compress not success :[{},{}]", code, message);
    return;
  }
  UploadAlarm(alarm, path);
}

void DevmanUploadService::FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) {
  UploadAlarm(alarm, logPath);
}

void DevmanUploadService::UploadAlarm(const marl::devman::AlarmInfo& alarm, const std::string& path) {
  m_logger->Info("UploadAlarm()");
  const UploadUrlRequest request{m_client->GetClientId(), {{UploadTypeAlarm, FileName(path), UploadFileTypeLog, path}}};
  const UploadResult result = m_fileUploader ? m_fileUploader->Upload(request, -1) : UploadResult{};
  m_logger->Info("upload result: {}, remote path: {}", result.success, result.remotePath);
  if (result.success) {
    m_fileUploader->FinishAlarmUpload(alarm, result.sessionId, result.remotePath);
  } else {
    m_client->UploadAlarm(alarm, path);
  }
}

void DevmanUploadService::UploadPushedFile(const std::string& sessionId, const std::string& url,
                                           const std::string& path, const Headers& headers) {
  if (!m_fileTransfer) {
    m_logger->Warn("file transfer not available");
    UploadFailed();
  }
  const UploadUrlRequest request{m_client->GetClientId(), {{UploadTypeNone, "", UploadFileTypeNone, path}}};
  const UploadUrlResponse reply{sessionId, headers, {{UploadTypeNone, FileName(path), url, UploadFileTypeNone}}};
  WaitUpload(request, reply);
  m_client->FinishUpload(serialize::ToJsonString(nlohmann::json{{"clientId", m_client->GetClientId()},
                                                                {"sessionId", sessionId}}),
                         {});
}

void DevmanUploadService::WaitUpload(const UploadUrlRequest& request, const UploadUrlResponse& reply) {
  if (!m_fileTransfer) UploadFailed();
  auto tasks = std::make_shared<TransferTasks>(static_cast<int>(reply.params.size()));
  TransferAndWait(*m_fileTransfer, m_transferBusiness, request, reply, tasks, *m_logger);
}

void DevmanUploadService::CancelCompressions() {
  for (const auto& [number, id] : m_compressTasks) base::log::Log::CancelCompress(id);
  m_compressTasks.clear();
}

}  // namespace marl::common::devman
