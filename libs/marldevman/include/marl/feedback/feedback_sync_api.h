#pragma once

// The exported feedback functions: each runs the FeedbackApi method of its
// name and answers the module's value (900200) or its failure with 0. The
// commits, Cancel and GetProgress wait for the answer however long it takes
// (monitor "<Function>" on "marl.feedback", 50 ms); GetPictureMaxSize waits
// at most 5 s (10 ms monitor; then 902007 "Sync call timeout"). On a
// framework executor thread they answer 900400 at once.

#include <memory>

#include "marl/feedback/feedback_api.h"
#include "marl/feedback/feedback_observer.h"
#include "marl/response.h"

#define MARL_FEEDBACK_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::feedback {

MARL_FEEDBACK_SYNC_EXPORT void AddObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept;
MARL_FEEDBACK_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<FeedbackObserver>& observer) noexcept;

MARL_FEEDBACK_SYNC_EXPORT Response<int> Commit(const Info& info) noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<int> Commit2(const Info2& info) noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<int> MeetingQualityEvaluationCommit(const MeetingQualityEvaluationInfo& info) noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<EmptyData> Cancel(int commitId) noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<int> GetProgress(int commitId) noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<int> GetPictureMaxSize() noexcept;
MARL_FEEDBACK_SYNC_EXPORT Response<int> CommitCustom(const CustomInfo& info) noexcept;

}  // namespace marl::feedback
