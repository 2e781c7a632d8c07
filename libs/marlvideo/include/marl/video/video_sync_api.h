#pragma once

// The video module's operations as synchronous functions: each runs the
// VideoApi operation of the same name and waits for its answer, at most the
// bounded limit (5 s, then 902007 "Sync call timeout") or without limit.
// Called on a framework executor thread a waiting function answers 900400 at
// once. The observer functions hand the observer on. Nothing throws.

#include <chrono>
#include <memory>
#include <vector>

#include "marl/response.h"
#include "marl/video/video.h"
#include "marl/video/video_observer.h"

#define MARL_VIDEO_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::video {

MARL_VIDEO_SYNC_EXPORT void AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;

// Unbounded.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartShareCapture(int talkId, const ShareWindow& window) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetIncludeWindows(int talkId,
                                                             const std::vector<long long>& includeWindows) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopShareCapture(int talkId) noexcept;
// Bounded.
MARL_VIDEO_SYNC_EXPORT Response<bool> IsShareCaptureStart(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetNotNecessaryWindows(
    int talkId, const std::vector<long long>& notNecessaryWindows) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetStreamIdEnable(bool enable) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> GetStreamIdEnable() noexcept;

namespace detail {
// Test hook: the limit of the bounded functions (zero or less: 5 s).
MARL_VIDEO_SYNC_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::video

#undef MARL_VIDEO_SYNC_EXPORT
