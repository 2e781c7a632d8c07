#pragma once
// The feedback module of another application, reached through the
// framework's app-communication module: seven synchronous requests to
// "/marl/feedback/Feedback/<operation>" on the caller's thread (requests
// catch nothing; a reply without a number reads as 0, one of more than
// 1 MiB, 1,000 elements per array or 16 levels as no value, with a
// warning), and a subscriber, subscribed at construction to
// "/marl/feedback/Feedback/GetSignals", re-emitting the six commit events on
// the block bound with SetSignals, one trace line each. Nothing in this
// system constructs it.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/feedback/feedback.h"
#include "marl/feedback/feedback_records.h"

namespace marl::feedback {

class __attribute__((visibility("default"))) FeedbackSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<FeedbackSignals_IpcClient, FeedbackSignals> {
 public:
  explicit FeedbackSignals_IpcClient(std::string name);
  // "onChecking" … "onMeetingQualityEvaluationCommitFinish" with the members
  // "commitId", "bizCode" and "message" (missing: 0, 0, "").
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Feedback_IpcClient {
 public:
  // `appName` selects the serving application ("" is the main application).
  explicit Feedback_IpcClient(const std::string& appName);
  ~Feedback_IpcClient();
  Feedback_IpcClient(const Feedback_IpcClient&) = delete;
  Feedback_IpcClient& operator=(const Feedback_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<FeedbackSignals>& signals);

  int Commit(const Info& info);
  int Commit2(const Info2& info);
  int MeetingQualityEvaluationCommit(const MeetingQualityEvaluationInfo& info);
  void Cancel(int commitId);
  int GetProgress(int commitId);
  int GetPictureMaxSize();
  int CommitCustom(const CustomInfo& info);

 private:
  app_communication::ipc::RequestClient<FeedbackSignals_IpcClient> m_client;
};

}  // namespace marl::feedback
