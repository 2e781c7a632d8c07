#pragma once
// The observer of the feedback module's commit progress: the first six
// members of FeedbackSignals, in that order. Events are delivered on the
// framework's callback executor; an observer is held weakly, and one
// destroyed without removal is skipped.

#include <memory>
#include <string>

#include "marl/feedback/feedback.h"

namespace marl::feedback {

class FeedbackObserver {
 public:
  virtual void onChecking(int /*commitId*/) {}
  virtual void onCommitting(int /*commitId*/) {}
  virtual void onCommitFinish(int /*commitId*/, int /*bizCode*/, const std::string& /*message*/) {}
  virtual void onMeetingQualityEvaluationChecking(int /*commitId*/) {}
  virtual void onMeetingQualityEvaluationCommitting(int /*commitId*/) {}
  virtual void onMeetingQualityEvaluationCommitFinish(int /*commitId*/, int /*bizCode*/,
                                                      const std::string& /*message*/) {}

 protected:
  ~FeedbackObserver() = default;
};

// Connects the six members to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.feedback"); an expired observer
// connects nothing.
__attribute__((visibility("default"))) void FeedbackSignalsRegister_AddObserver(
    FeedbackSignals& signals, const std::weak_ptr<FeedbackObserver>& observer);

}  // namespace marl::feedback
