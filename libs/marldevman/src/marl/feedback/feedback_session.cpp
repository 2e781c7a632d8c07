/*
 * Runs one report from check to upload: Commit fills the upload record, weighs the pictures,
 * gathers logs and dumps and starts the archiver if there is something to pack. Both Commit and
 * the archiver's completion then call CheckUpload, which lets one of them through to the device
 * module. Every end goes through OnCommitFinished, where the first result wins. Cancel runs beside
 * all this as a polling task that reads the atomic stage and flags. The handlers must be set
 * before Commit is called.
 */
#include "feedback_session.h"

#include <filesystem>
#include <system_error>

#include "feedback_files.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::common::feedback {

namespace {

namespace fs = std::filesystem;
using base::threading::Fiber;

constexpr int kSuccess = 900200;
constexpr int kFailed = 900599;
constexpr int kPictureTooLarge = 902057;
constexpr int kNoArchive = 903304;
constexpr auto kCancelPoll = std::chrono::milliseconds(500);

}  // namespace

FeedbackSession::FeedbackSession(int commitId)
    : commitId(commitId),
      m_devman(base::module::ModuleManager::GetInstance()->Get<marl::devman::Devman>(true)),
      m_logger(base::log::LogManager::GetCommonLogger("marl.common.feedback")) {}

// Runs when the last owner lets go, be it the module's map, the worker task or the archiver's
// completion, so the files stay in place while an upload still needs them.
FeedbackSession::~FeedbackSession() {
  // Only a file in the hand-over folder: the path may come from another
  // application and must not name anything else of the user's.
  if (!keepFile && !customFile.empty()) {
    if (IsFeedbackTempFile(customFile)) {
      std::error_code error;
      fs::remove(customFile, error);
    } else {
      m_logger->Warn("keep custom file outside the feedback folder: {}", customFile);
    }
  }
  // The archive this session packed is of no use once the upload has ended.
  if (m_compressStarted && !uploadRecord.logPath.empty() && uploadRecord.logPath != customFile) {
    std::error_code error;
    fs::remove(uploadRecord.logPath, error);
  }
}

void FeedbackSession::Commit(const marl::feedback::Info2& info, const marl::feedback::UnionInfo& unionInfo) {
  m_logger->Info(
      "FeedbackSession::Commit type = [{}],withDump = [{}], withLog = [{}], attachments = [{}], pictures = [{}], "
      "customFile = [{}], keepFile = [{}]",
      static_cast<int>(info.type), info.withDump, info.withLog, info.attachedFiles.size(), info.pictures.size(),
      info.customFile, info.keepFile);
  {
    // The archiver's completion writes logPath from its own thread, hence a lock of its own for
    // the record.
    std::lock_guard lock(m_recordMutex);
    uploadRecord.feedbackTitle = marl::feedback::CategoryName(info.type);
    uploadRecord.feedbackCategory.clear();
    uploadRecord.feedbackContent = info.desc;
    uploadRecord.contactInfo = info.contact;
    uploadRecord.talkUuid = info.talkUuid;
    uploadRecord.peerNumber = info.peerNumber;
    uploadRecord.peerName = info.peerName;
    uploadRecord.talkBeginTime = info.talkBeginTime;
    uploadRecord.talkType = info.talkType;
    uploadRecord.withDump = info.withDump;
  }
  customFile = info.customFile;
  keepFile = info.keepFile;
  if (!info.customFile.empty()) {
    m_logger->Info("custom file: {}", info.customFile);
    SetTarLogFilePath(info.customFile);
  }
  feedbackTypeFlag = info.feedbackMode == 2 || unionInfo.feedbackStrategy == 1;
  // The report's pair id comes first; a UUID made by the module for a report without one arrives
  // through unionInfo.
  pairId = info.pairId.empty() ? unionInfo.pairId : info.pairId;
  // Both must agree: a request passed on to the paired side has unionInfo's flag cleared and is
  // passive whatever the report says.
  active = info.activeFeedback && unionInfo.activeFeedback;
  feedbackMode = info.feedbackMode;
  ratingScore = info.ratingScore;

  OnChecking();

  std::vector<std::string> pictures;
  int64_t total = 0;
  for (const auto& picture : info.pictures) {
    std::error_code error;
    const auto status = fs::status(picture, error);
    // A picture that is gone or is a directory is skipped without failing the report, whereas an
    // empty or unreadable one ends it below.
    if (error || !fs::exists(status) || fs::is_directory(status)) continue;
    pictures.push_back(picture);
    const auto size = fs::file_size(picture, error);
    if (error || size == 0) {
      OnCommitFinished(commitId, kFailed, "picture size error");
      return;
    }
    total += static_cast<int64_t>(size);
  }
  {
    std::lock_guard lock(m_recordMutex);
    uploadRecord.imageFiles = pictures;
  }
  int limit = 0;
  base::profile::ProfileGet("general.feedback_picture_max_size", limit);
  // The sum counts: with a limit of 1000, pictures of 600 and 500 make 1100 and are refused, while
  // exactly 1000 passes. At limit 0 a report without pictures still goes on, as 0 > 0 is false.
  if (total > limit) {
    m_logger->Warn("picture size more than limit, current size is {}, limit size is {}", total, limit);
    OnCommitFinished(commitId, kPictureTooLarge, "");
    return;
  }

  OnCommitting();

  base::log::Log::CompressItems items;
  for (const auto& [path, name] : info.attachedFiles) items.emplace_back(path, name);
  if (info.withLog) {
    const fs::path work = base::filesystem::GetAppWorkPath().GetUtf8String();
    items.emplace_back((work / "log").string(), "");
    items.emplace_back((work / "cap_agent").string(), "");
  }
  for (const auto& dump : OnDumpCollect()) {
    if (!dump.empty()) items.emplace_back(dump, "");
  }

  // With doCompress false the gathered items are not packed; a ready archive goes up through the
  // logPath set from customFile.
  if (!items.empty() && info.doCompress) {
    m_logger->Info("begin compress log files[{}]", items.size());
    auto process = std::make_shared<CompressProcess>();
    // Listed before the archiver starts: a quick completion must find it.
    {
      std::lock_guard lock(m_processMutex);
      compressProcesses.push_back(process);
    }
    m_compressStarted = true;
    // The completion holds the session: it is called exactly once and must
    // report the end even when the module let go of a cancelled session.
    auto self = shared_from_this();
    const std::weak_ptr<FeedbackSession> weak = self;
    const std::weak_ptr<CompressProcess> weakProcess = process;
    const int id = base::log::Log::Compress(
        std::move(items),
        [self, weakProcess](int code, const std::string& message, const std::string& archive) {
          self->OnCompressDone(weakProcess.lock(), code, message, archive);
        },
        [weak, weakProcess](int total, int done) {
          auto session = weak.lock();
          auto p = weakProcess.lock();
          // The module may be gone or the total still unknown; the test also keeps the division
          // below from a zero divisor.
          if (!session || !p || total < 1 || done < 1) return;
          // In whole percent: 3 of 4 gives 300 / 4 = 75.
          p->progress.store(static_cast<uint32_t>(done) * 100u / static_cast<uint32_t>(total));
        });
    // The id is stored before the stage, because CancelTask reads it as soon as it sees
    // kCompressing.
    compressId.store(id);
    m_stage.store(Stage::kCompressing);
  } else {
    m_stage.store(Stage::kNoCompression);
  }
  // Uploads at once when nothing is being packed. With the archiver still running it returns, and
  // the completion calls it again.
  CheckUpload();
}

void FeedbackSession::OnCompressDone(const std::shared_ptr<CompressProcess>& process, int code,
                                     const std::string& message, const std::string& archive) {
  // The process is left unfinished on failure, so a later CheckUpload from Commit still counts it
  // as running and uploads nothing.
  if (code != kSuccess) {
    OnCommitFinished(commitId, code, message);
    return;
  }
  if (process) {
    process->progress.store(100);
    process->finished.store(true);
  }
  SetTarLogFilePath(archive);
  if (archive.empty()) {
    OnCommitFinished(commitId, kNoArchive, "compress file not found, made be canceled by user");
    return;
  }
  CheckUpload();
}

void FeedbackSession::CheckUpload() {
  {
    std::lock_guard lock(m_processMutex);
    std::size_t running = 0;
    for (const auto& process : compressProcesses) {
      if (!process->finished.load()) ++running;
    }
    if (running > 0) {
      m_logger->Warn("check upload devman, compress process not complete [{}].", compressProcesses.size());
      return;
    }
  }
  // The pipeline and the archiver's completion may both get here.
  if (m_uploadStarted.exchange(true)) return;
  // Last look before the upload; a cancel that comes later has to stop the transfer itself, see
  // CancelTask.
  if (m_cancelled.load()) {
    OnCommitFinished(commitId, kFailed, "feedback canceled");
    return;
  }
  try {
    marl::devman::Feedback record;
    {
      std::lock_guard lock(m_recordMutex);
      // Copied so that the lock is not held during the upload.
      record = uploadRecord;
    }
    record.videoFiles.clear();
    record.audioFiles.clear();
    record.feedbackType = feedbackTypeFlag ? marl::devman::FeedbackTypeOther : marl::devman::FeedbackTypeNormal;
    record.pairId = pairId;
    record.activeFeedback = active;
    record.feedbackMode = feedbackMode;
    record.ratingScore = ratingScore;
    if (!m_devman) throw base::exception::MarlException("device management module not found", kFailed);
    m_devman->UploadFeedback(record, commitId);
    // Reached only if UploadFeedback did not throw, so a failed upload leaves the dumps
    // uncollected by the cleanup.
    OnDumpCleanup();
    OnCommitFinished(commitId, kSuccess, "");
  } catch (const base::exception::MarlException& e) {
    // Caught first because it carries its own code to the caller; other exceptions are all
    // reported as kFailed.
    OnCommitFinished(commitId, e.Code(), e.what());
  } catch (const std::exception& e) {
    OnCommitFinished(commitId, kFailed, e.what());
  } catch (...) {
    OnCommitFinished(commitId, kFailed, "");
  }
}

// Packing and upload count for half each. With one archive at 60 and an upload at 40 the result is
// 60 * 50 / 100 + 40 / 2 = 50. A negative answer from the device module counts as 0.
int FeedbackSession::GetProgress() {
  uint32_t compress = 0;
  {
    std::lock_guard lock(m_processMutex);
    if (!compressProcesses.empty()) {
      uint32_t sum = 0;
      for (const auto& process : compressProcesses) sum += process->progress.load();
      compress = sum * 50u / static_cast<uint32_t>(compressProcesses.size()) / 100u;
    }
  }
  int upload = 0;
  if (m_succeeded.load()) {
    upload = 50;
  } else if (m_devman) {
    const int answer = m_devman->GetFeedBackProgress(commitId);
    upload = answer < 0 ? 0 : answer / 2;
  }
  if (++progressQueries % 5 == 0) {
    m_logger->Info("[{}:{}]Get progress compress[{}], upload[{}]", compressId.load(), commitId, compress, upload);
  }
  // The upload's own count restarts when its task ends; a caller sees no fall.
  const int progress = static_cast<int>(compress) + upload;
  int shown = m_shownProgress.load();
  // A failed exchange reloads `shown`, so the loop ends once the stored value is at least this
  // one, even with several callers. If 70 was shown and 50 is computed, 70 is returned.
  while (progress > shown && !m_shownProgress.compare_exchange_weak(shown, progress)) {
  }
  return std::max(progress, shown);
}

// Returns at once; the waiting is done by a fiber on the logic executor.
void FeedbackSession::Cancel() {
  const std::weak_ptr<FeedbackSession> weak = weak_from_this();
  Fiber::Async([weak] { CancelTask(weak); }, Fiber::GetLogicExecutor(), "FeedbackSession.Cancel");
}

void FeedbackSession::CancelTask(const std::weak_ptr<FeedbackSession>& weak) {
  // The session is held only between naps: one the module let go of before
  // its pipeline ran must not be kept alive by its cancel.
  auto self = weak.lock();
  if (!self) return;
  // Set before any waiting, so that a CheckUpload still to come ends the session instead of
  // uploading.
  self->m_cancelled.store(true);
  // Until the pipeline knows whether it compresses; a session that ended
  // earlier has nothing left to stop.
  while (self->m_stage.load() == Stage::kGathering && !self->m_finished.load()) {
    self.reset();
    Fiber::SleepFor(kCancelPoll);
    if (!(self = weak.lock())) return;
  }
  // The archiver's completion then reports the end. If neither packing nor upload has begun, the
  // flag alone is enough and the loop below is not entered.
  if (self->m_stage.load() == Stage::kCompressing) base::log::Log::CancelCompress(self->compressId.load());
  // An upload that began before the cancel was seen is stopped once the
  // device-management module tracks it.
  while (self->m_uploadStarted.load() && !self->m_finished.load()) {
    if (self->m_devman && self->m_devman->GetFeedBackProgress(self->commitId) >= 0) {
      self->m_devman->CancelHttpByTaskId(self->commitId);
      return;
    }
    self.reset();
    Fiber::SleepFor(kCancelPoll);
    if (!(self = weak.lock())) return;
  }
}

void FeedbackSession::OnChecking() {
  m_logger->Info("OnChecking id[{}]", commitId);
  if (checkingFunc) {
    checkingFunc(commitId);
  } else {
    m_logger->Warn("checking func is null.");
  }
}

void FeedbackSession::OnCommitting() {
  m_logger->Info("OnCommitting id[{}]", commitId);
  if (committingFunc) {
    committingFunc(commitId);
  } else {
    m_logger->Warn("committing func is null.");
  }
}

std::vector<std::string> FeedbackSession::OnDumpCollect() {
  m_logger->Info("OnDumpCollect id[{}]", commitId);
  if (!dumpFunc) {
    m_logger->Warn("dump func is null.");
    return {};
  }
  return dumpFunc(commitId);
}

void FeedbackSession::OnDumpCleanup() {
  m_logger->Info("OnDumpCleanup id[{}]", commitId);
  if (dumpCleanupFunc) {
    dumpCleanupFunc(commitId);
  } else {
    m_logger->Warn("dump cleanup func is null.");
  }
}

void FeedbackSession::OnCommitFinished(int commitId, int code, const std::string& message) {
  // Several paths can report an end, such as a failed archive and an exception in the pipeline;
  // only the first reaches the handler.
  if (m_finished.exchange(true)) return;
  if (code == kSuccess) m_succeeded.store(true);
  m_logger->Info("OnCommitFinished id[{}], code[{}], message[{}]", commitId, code, message);
  if (commitFinishedFunc) {
    // The handler drops the module's reference to this session, so the caller must hold one of its
    // own, as the worker task and the archiver's completion do.
    commitFinishedFunc(commitId, code, message);
  } else {
    m_logger->Warn("commit finished func is null.");
  }
}

void FeedbackSession::SetTarLogFilePath(const std::string& path) {
  {
    std::lock_guard lock(m_recordMutex);
    uploadRecord.logPath = path;
  }
  m_logger->Info("set tar log file path {}", path);
}

}  // namespace marl::common::feedback
