#pragma once
// One commit of the feedback module, from its checks to the end of its
// upload: pictures checked against the size limit, attachments, logs and
// dumps packed by the framework's log archiver, the record uploaded through
// the device-management module, every stage reported through a callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/devman/devman.h"
#include "marl/feedback/feedback_records.h"

namespace marl::common::feedback {

// One compression a session started; its callbacks hold it weakly.
struct CompressProcess {
  std::atomic<uint32_t> progress{0};  // percent
  std::atomic<bool> finished{false};
};

class FeedbackSession : public std::enable_shared_from_this<FeedbackSession> {
 public:
  using StageFunc = std::function<void(int)>;
  using DumpFunc = std::function<std::vector<std::string>(int)>;
  using FinishedFunc = std::function<void(int, int, const std::string&)>;

  explicit FeedbackSession(int commitId);
  ~FeedbackSession();
  FeedbackSession(const FeedbackSession&) = delete;
  FeedbackSession& operator=(const FeedbackSession&) = delete;

  void SetOnChecking(StageFunc func) { checkingFunc = std::move(func); }
  void SetOnCommitting(StageFunc func) { committingFunc = std::move(func); }
  void SetDumpCollect(DumpFunc func) { dumpFunc = std::move(func); }
  void SetDumpCleanup(StageFunc func) { dumpCleanupFunc = std::move(func); }
  void SetOnCommitFinished(FinishedFunc func) { commitFinishedFunc = std::move(func); }

  // The pipeline, on a worker fiber. Returns once it has handed over to the
  // compression or ended; the end is reported through the finished callback.
  void Commit(const marl::feedback::Info2& info, const marl::feedback::UnionInfo& unionInfo);
  // Posts the cancel task on the logic executor and returns at once.
  void Cancel();
  int GetProgress();
  // Ends the commit with 900599 and `message` (a failure outside the stages).
  void Fail(const std::string& message) { OnCommitFinished(commitId, 900599, message); }
  int GetCommitId() const { return commitId; }

 private:
  // Where the pipeline stands for a cancel: it waits while kGathering.
  enum class Stage : int { kGathering, kCompressing, kNoCompression };

  void OnChecking();
  void OnCommitting();
  std::vector<std::string> OnDumpCollect();
  void OnDumpCleanup();
  // Reports the end once; later ends (a cancel racing the upload) are dropped.
  void OnCommitFinished(int commitId, int code, const std::string& message);
  void SetTarLogFilePath(const std::string& path);
  void CheckUpload();
  void OnCompressDone(const std::shared_ptr<CompressProcess>& process, int code, const std::string& message,
                      const std::string& archive);
  static void CancelTask(const std::weak_ptr<FeedbackSession>& weak);

  const int commitId;
  std::atomic<int> compressId{-1};
  std::atomic<Stage> m_stage{Stage::kGathering};
  std::atomic<bool> m_uploadStarted{false};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_succeeded{false};
  std::atomic<bool> m_compressStarted{false};
  std::atomic<int> m_shownProgress{0};
  std::atomic<int> progressQueries{0};

  StageFunc checkingFunc;
  StageFunc committingFunc;
  StageFunc dumpCleanupFunc;
  DumpFunc dumpFunc;
  FinishedFunc commitFinishedFunc;

  std::mutex m_recordMutex;  // the record's log path is set from the archiver's thread
  marl::devman::Feedback uploadRecord;
  std::string customFile;
  bool feedbackTypeFlag = false;
  std::string pairId;
  bool active = false;
  int32_t feedbackMode = 1;
  bool keepFile = true;
  int32_t ratingScore = 1;

  std::shared_ptr<marl::devman::Devman> m_devman;
  std::mutex m_processMutex;
  std::vector<std::shared_ptr<CompressProcess>> compressProcesses;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::common::feedback
