#pragma once
// The feedback module: every accepted report gets a commit id from the
// device-management module's task counter, a tmp info file (so that a
// report cut off by a stop is committed again at the next registration) and
// one FeedbackSession running on the worker executor.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "feedback_session.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/devman/devman.h"
#include "marl/feedback/feedback.h"
#include "union_feedback_ipc.h"

namespace marl::common::feedback {

class FeedbackImpl : public marl::feedback::Feedback, public std::enable_shared_from_this<FeedbackImpl> {
 public:
  // Sessions in flight at most; a commit beyond them is refused.
  static constexpr std::size_t kMaxSessions = 11;

  FeedbackImpl();
  ~FeedbackImpl() override;

  void OnStart() override;
  void OnStop() override;
  marl::feedback::FeedbackSignals& GetSignals() override { return m_signals; }
  int Commit(const marl::feedback::Info& info) override;
  int Commit2(const marl::feedback::Info2& info) override;
  int MeetingQualityEvaluationCommit(const marl::feedback::MeetingQualityEvaluationInfo& info) override;
  int UnionCommit(const marl::feedback::Info& info, const marl::feedback::UnionInfo& unionInfo) override;
  void Cancel(int commitId) override;
  int GetProgress(int commitId) override;
  int GetPictureMaxSize() override;
  int CommitCustom(const marl::feedback::CustomInfo& info) override;
  void Reserved() override {}
  int RpcCommit(const marl::feedback::Info& info, const marl::feedback::UnionInfo& unionInfo) override;

  // "<work>/tmp/feedback/commit", where the tmp info files lie.
  static std::string CommitFolder();
  // The union context of a commit made here.
  static bool IsListedAppMode();

  // Re-commits the reports of the tmp info files an earlier run left; false
  // when there were none.
  bool CheckIfRemainFeedback();

 protected:
  // The gate: the enable switch, the session limit, the pair id.
  int Commit(const marl::feedback::CommitInfo& commit);
  // `limited`: refuse when kMaxSessions sessions are in flight.
  int CommitImpl(const marl::feedback::CommitInfo& commit, const marl::feedback::UnionInfo& unionInfo, bool limited);
  void OnFeedbackUpload(const marl::devman::Feedback& record);

  std::shared_ptr<marl::devman::Devman> m_devman;
  std::shared_ptr<base::log::Logger> m_logger;

 private:
  void CheckFeedbackStart(int commitId, const marl::feedback::CommitInfo& commit,
                          const marl::feedback::UnionInfo& unionInfo);
  void CheckFeedbackStop(int commitId);
  void EraseSession(int commitId);
  std::size_t SessionCount();

  marl::feedback::FeedbackSignals m_signals;
  std::mutex m_mutex;  // the two maps: reached from callers, worker tasks and archiver threads
  std::unordered_map<int, std::shared_ptr<FeedbackSession>> feedbackSessionList;
  std::unordered_map<int, std::string> tmpInfoFiles;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::atomic<bool> enabled{true};  // set at start, read by the union path on the callback executor
  bool remainChecked = false;
  // The controller's side of union feedback (listed app modes).
  std::unique_ptr<marl::feedback::UnionFeedbackIpcServer> m_unionServer;
};

}  // namespace marl::common::feedback
