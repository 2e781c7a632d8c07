/*
 * Connects callers of VideoSettingApi to the video setting module. Observers are attached to the
 * module's signals one by one, and the operations are generated from rows by a macro that runs
 * them with kLogicExecutor.
 */
#include "marl/video_setting/video_setting_api.h"

#include "marl/detail/observer_registration.h"
#include "marl/video/api/module_api_frame.h"

// The comma before the forwarded names appears only if there are some, so the getters with ()
// expand cleanly.
#define MARL_VIDEO_SETTING_ASYNC(Name, Params, ...)                                                       \
  MARL_API_METHOD(video::detail::ModuleApiHooks(), VideoSettingApi, video_setting,                       \
                  video::detail::kVideoSettingTag, VideoSetting, kLogicExecutor, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)

namespace marl::video_setting {

// Relies on the local names registration and signals, so it works only inside AddObserver. The
// member name serves three times: onShareModeConfigChanged selects the signal, the observer method
// and the text "VideoSettingObserver.onShareModeConfigChanged".
#define MARL_VIDEO_SETTING_OBSERVE(member) \
  registration.Async(signals->member, &VideoSettingObserver::member, "VideoSettingObserver." #member)

void VideoSettingApi::AddObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept {
  client_api::WithModule<VideoSetting>(
      video::detail::kVideoSettingTag, "VideoSettingApi::AddObserver", [&](VideoSetting& setting) {
        VideoSettingSignals* signals = setting.GetSignals();
        marl::detail::ObserverRegistration<VideoSettingObserver> registration(observer,
                                                                               video::detail::kVideoSettingTag);
        // Must come before the rows below, which dereference signals; if either test fails,
        // nothing is connected.
        if (!registration || signals == nullptr) return;
        MARL_VIDEO_SETTING_OBSERVE(onShareSmoothConfigChanged);
        MARL_VIDEO_SETTING_OBSERVE(onShareModeConfigChanged);
        MARL_VIDEO_SETTING_OBSERVE(onPortraitResolutionChanged);
        MARL_VIDEO_SETTING_OBSERVE(onShareResolutionChanged);
        MARL_VIDEO_SETTING_OBSERVE(onTelepresenceConfigChanged);
      });
}

#undef MARL_VIDEO_SETTING_OBSERVE

// Takes no module, unlike AddObserver: the observer alone is handed to the shared removal helper.
void VideoSettingApi::RemoveObserver(const std::weak_ptr<VideoSettingObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, video::detail::kVideoSettingTag, "VideoSettingApi::RemoveObserver");
}

// A signature here has to agree with the declaration in VideoSettingApi.
MARL_VIDEO_SETTING_ASYNC(SetShareModeConfig, (marl::video::ShareMode mode), mode)
MARL_VIDEO_SETTING_ASYNC(GetShareModeConfig, ())
MARL_VIDEO_SETTING_ASYNC(SetPortraitResolution, (marl::video::PortraitResolution resolution), resolution)
MARL_VIDEO_SETTING_ASYNC(GetPortraitResolution, ())
MARL_VIDEO_SETTING_ASYNC(SetShareResolution, (marl::video::ShareResolution resolution), resolution)
MARL_VIDEO_SETTING_ASYNC(GetShareResolution, ())
MARL_VIDEO_SETTING_ASYNC(SetTelepresenceConfig, (bool enable), enable)
MARL_VIDEO_SETTING_ASYNC(GetTelepresenceConfig, ())
MARL_VIDEO_SETTING_ASYNC(GetVideoStreamFps, ())
MARL_VIDEO_SETTING_ASYNC(GetShareStreamFps, ())
MARL_VIDEO_SETTING_ASYNC(SetVideoStreamFps, (int fps), fps)
MARL_VIDEO_SETTING_ASYNC(SetShareStreamFps, (int fps), fps)

}  // namespace marl::video_setting
