/*
 * Gives the video setting operations as plain functions over VideoSettingApi. Each operation is
 * one use of the macro below, which fills in the hooks, tag and classes they share, so only the
 * name, parameters and arguments differ. The two observer functions skip that route and call
 * VideoSettingApi directly.
 */
#include "marl/video_setting/video_setting_sync_api.h"

#include "marl/video/api/module_api_frame.h"

// Params keeps its parentheses, so a parameter list with commas is still one macro argument.
// __VA_OPT__ adds the comma only when arguments follow: SetVideoStreamFps ends in (int fps), fps
// and GetVideoStreamFps in ().
#define MARL_VIDEO_SETTING_WAIT(Name, Params, ...)                                                         \
  MARL_API_SYNC(marl::video::detail::ModuleApiHooks(), marl::video_setting,                               \
                marl::video::detail::kVideoSettingTag, marl::video_setting::VideoSettingApi,              \
                marl::video_setting::VideoSetting, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

void marl::video_setting::AddObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept {
  VideoSettingApi::AddObserver(observer);
}
void marl::video_setting::RemoveObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept {
  VideoSettingApi::RemoveObserver(observer);
}

MARL_VIDEO_SETTING_WAIT(SetShareModeConfig, (marl::video::ShareMode mode), mode)
MARL_VIDEO_SETTING_WAIT(GetShareModeConfig, ())
MARL_VIDEO_SETTING_WAIT(SetPortraitResolution, (marl::video::PortraitResolution resolution), resolution)
MARL_VIDEO_SETTING_WAIT(GetPortraitResolution, ())
MARL_VIDEO_SETTING_WAIT(SetShareResolution, (marl::video::ShareResolution resolution), resolution)
MARL_VIDEO_SETTING_WAIT(GetShareResolution, ())
MARL_VIDEO_SETTING_WAIT(SetTelepresenceConfig, (bool enable), enable)
MARL_VIDEO_SETTING_WAIT(GetTelepresenceConfig, ())
MARL_VIDEO_SETTING_WAIT(GetVideoStreamFps, ())
MARL_VIDEO_SETTING_WAIT(GetShareStreamFps, ())
MARL_VIDEO_SETTING_WAIT(SetVideoStreamFps, (int fps), fps)
MARL_VIDEO_SETTING_WAIT(SetShareStreamFps, (int fps), fps)
