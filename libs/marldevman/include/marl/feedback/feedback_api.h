#pragma once

// The asynchronous client of the feedback module (marl::feedback::Feedback),
// one static method per operation in the interface's order. Each task calls
// the operation of the same name on the framework's logic executor, except
// UnionCommit, which runs (and answers) on the callback executor. The answer
// is 900200 and the value (a commit id, a percentage, a size in bytes), or
// the failure's code and text with 0 (902001 without the module). Monitor and
// task name "feedback<Method>" under "marl.feedback", 10 ms.

#include <functional>
#include <memory>
#include <string>

#include "marl/feedback/feedback.h"
#include "marl/feedback/feedback_observer.h"
#include "marl/feedback/feedback_records.h"

namespace marl::feedback {

class __attribute__((visibility("default"))) FeedbackApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  FeedbackApi() = delete;

  // On the caller's thread; failures only reach the framework's exception
  // handler ("FeedbackApi::AddObserver"). Removal leaves the registrations the
  // same object holds with the other client APIs.
  static void AddObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept;

  static void Commit(const Info& info, const ValueCallback<int>& callback) noexcept;
  static void Commit2(const Info2& info, const ValueCallback<int>& callback) noexcept;
  static void MeetingQualityEvaluationCommit(const MeetingQualityEvaluationInfo& info,
                                             const ValueCallback<int>& callback) noexcept;
  static void UnionCommit(const Info& info, const UnionInfo& unionInfo, const ValueCallback<int>& callback) noexcept;
  static void Cancel(int commitId, const ResultCallback& callback) noexcept;
  static void GetProgress(int commitId, const ValueCallback<int>& callback) noexcept;
  static void GetPictureMaxSize(const ValueCallback<int>& callback) noexcept;
  static void CommitCustom(const CustomInfo& info, const ValueCallback<int>& callback) noexcept;
};

}  // namespace marl::feedback
