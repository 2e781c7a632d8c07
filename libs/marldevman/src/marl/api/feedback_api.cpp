#include "marl/feedback/feedback_api.h"

#include "api_frame.h"
#include "marl/detail/observer_registration.h"

using marl::devman::detail::Hooks;
using marl::devman::detail::kFeedbackTag;

#define MARL_FEEDBACK_ASYNC(Name, Params, ...)                                                                   \
  MARL_API_METHOD(Hooks(), FeedbackApi, feedback, kFeedbackTag, Feedback, kLogicExecutor, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)

namespace marl::feedback {

#define MARL_FEEDBACK_OBSERVE(member) \
  registration.Async(signals.member, &FeedbackObserver::member, "FeedbackObserver." #member)

void FeedbackSignalsRegister_AddObserver(FeedbackSignals& signals, const std::weak_ptr<FeedbackObserver>& observer) {
  marl::detail::ObserverRegistration<FeedbackObserver> registration(observer, kFeedbackTag);
  if (!registration) return;
  MARL_FEEDBACK_OBSERVE(onChecking);
  MARL_FEEDBACK_OBSERVE(onCommitting);
  MARL_FEEDBACK_OBSERVE(onCommitFinish);
  MARL_FEEDBACK_OBSERVE(onMeetingQualityEvaluationChecking);
  MARL_FEEDBACK_OBSERVE(onMeetingQualityEvaluationCommitting);
  MARL_FEEDBACK_OBSERVE(onMeetingQualityEvaluationCommitFinish);
}

#undef MARL_FEEDBACK_OBSERVE

void FeedbackApi::AddObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept {
  client_api::WithModuleSignals<Feedback>(kFeedbackTag, "FeedbackApi::AddObserver", [&](FeedbackSignals& signals) {
    FeedbackSignalsRegister_AddObserver(signals, observer);
  });
}

void FeedbackApi::RemoveObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kFeedbackTag, "FeedbackApi::RemoveObserver");
}

MARL_FEEDBACK_ASYNC(Commit, (const Info& info), info)
MARL_FEEDBACK_ASYNC(Commit2, (const Info2& info), info)
MARL_FEEDBACK_ASYNC(MeetingQualityEvaluationCommit, (const MeetingQualityEvaluationInfo& info), info)
MARL_API_CALLBACK_METHOD(Hooks(), FeedbackApi, feedback, kFeedbackTag, Feedback, UnionCommit,
                         (const Info& info, const UnionInfo& unionInfo), info, unionInfo)
MARL_FEEDBACK_ASYNC(Cancel, (int commitId), commitId)
MARL_FEEDBACK_ASYNC(GetProgress, (int commitId), commitId)
MARL_FEEDBACK_ASYNC(GetPictureMaxSize, ())
MARL_FEEDBACK_ASYNC(CommitCustom, (const CustomInfo& info), info)

}  // namespace marl::feedback
