#pragma once

// The exported video setting functions: each runs the VideoSettingApi method
// of its name on a thread outside the framework's executors and answers the
// module's value (900200) or its failure with 0 / false, under monitor
// "<Function>" on "marl.video_setting" (10 ms); after 5 s without an answer,
// 902007 "Sync call timeout". The frame refuses executor threads (900400).
// AddObserver and RemoveObserver are VideoSettingApi's.

#include <memory>

#include "marl/response.h"
#include "marl/video_setting/video_setting_api.h"
#include "marl/video_setting/video_setting_observer.h"

#define MARL_VIDEO_SETTING_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::video_setting {

MARL_VIDEO_SETTING_SYNC_EXPORT void AddObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept;

MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetShareModeConfig(marl::video::ShareMode mode) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<marl::video::ShareMode> GetShareModeConfig() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetPortraitResolution(
    marl::video::PortraitResolution resolution) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<marl::video::PortraitResolution> GetPortraitResolution() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetShareResolution(marl::video::ShareResolution resolution) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<marl::video::ShareResolution> GetShareResolution() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetTelepresenceConfig(bool enable) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<bool> GetTelepresenceConfig() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<int> GetVideoStreamFps() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<int> GetShareStreamFps() noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetVideoStreamFps(int fps) noexcept;
MARL_VIDEO_SETTING_SYNC_EXPORT Response<EmptyData> SetShareStreamFps(int fps) noexcept;

}  // namespace marl::video_setting
