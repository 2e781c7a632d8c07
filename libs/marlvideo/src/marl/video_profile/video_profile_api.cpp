#include "marl/video_profile/video_profile_api.h"

#include "marl/detail/observer_registration.h"
#include "marl/video/api/module_api_frame.h"

#define MARL_VIDEO_PROFILE_ASYNC(Name, Params, ...)                                                        \
  MARL_API_METHOD(video::detail::ModuleApiHooks(), VideoProfileApi, video_profile,                        \
                  video::detail::kVideoProfileTag, VideoProfile, kLogicExecutor, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)

namespace marl::video_profile {

void VideoProfileSignalsRegister_AddObserver(VideoProfileSignals& signals,
                                             const std::weak_ptr<VideoProfileObserver>& observer) {
  marl::detail::ObserverRegistration<VideoProfileObserver> registration(observer, video::detail::kVideoProfileTag);
  if (!registration) return;
  registration.Async(signals.onShareModeConfigChanged, &VideoProfileObserver::onShareModeConfigChanged,
                     "VideoProfileObserver.onShareModeConfigChanged");
}

void VideoProfileSignalsRegister_RemoveObserver(const std::weak_ptr<VideoProfileObserver>& observer) {
  marl::detail::RemoveObserver(observer, video::detail::kVideoProfileTag, "VideoProfileApi::RemoveObserver");
}

void VideoProfileApi::AddObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept {
  client_api::WithModule<VideoProfile>(video::detail::kVideoProfileTag, "VideoProfileApi::AddObserver",
                                       [&](VideoProfile& profile) {
                                         if (auto* signals = profile.GetSignals()) {
                                           VideoProfileSignalsRegister_AddObserver(*signals, observer);
                                         }
                                       });
}

void VideoProfileApi::RemoveObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept {
  VideoProfileSignalsRegister_RemoveObserver(observer);
}

MARL_VIDEO_PROFILE_ASYNC(GetDevicePerformanceLevel, ())
MARL_VIDEO_PROFILE_ASYNC(SetHardwareEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetHardwareEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetYuv444Enable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetYuv444Enable, ())
MARL_VIDEO_PROFILE_ASYNC(SetYuv444StandardEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetYuv444StandardEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetShareModeConfig, (ShareMode mode), mode)
MARL_VIDEO_PROFILE_ASYNC(GetShareModeConfig, ())
MARL_VIDEO_PROFILE_ASYNC(GetDumpConfig, ())
MARL_VIDEO_PROFILE_ASYNC(SetHardwareType, (HardwareType type), type)
MARL_VIDEO_PROFILE_ASYNC(GetHardwareType, ())
MARL_VIDEO_PROFILE_ASYNC(SetH265EncodeEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetH265EncodeEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetUseHardwareCodec, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(Set4kShareEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(Get4kShareEnable, ())
MARL_VIDEO_PROFILE_ASYNC(Set4kMainStreamEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(Get4kMainStreamEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetFrameLevelRateCtrlEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetFrameLevelRateCtrlEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetHighPerformanceSubscribeMaxScore, (int score), score)
MARL_VIDEO_PROFILE_ASYNC(GetHighPerformanceSubscribeMaxScore, ())
MARL_VIDEO_PROFILE_ASYNC(SetLowPerformanceSubscribeMaxScore, (int score), score)
MARL_VIDEO_PROFILE_ASYNC(GetLowPerformanceSubscribeMaxScore, ())
MARL_VIDEO_PROFILE_ASYNC(SetSvcVisualControlEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetSvcVisualControlEnable, ())
MARL_VIDEO_PROFILE_ASYNC(Set1080P60FpsEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(Get1080P60FpsEnable, ())
MARL_VIDEO_PROFILE_ASYNC(GetVideoStreamFps, ())
MARL_VIDEO_PROFILE_ASYNC(GetShareStreamFps, ())
MARL_VIDEO_PROFILE_ASYNC(SetVideoStreamFps, (int fps), fps)
MARL_VIDEO_PROFILE_ASYNC(SetShareStreamFps, (int fps), fps)
MARL_VIDEO_PROFILE_ASYNC(GetNamePlateEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetNamePlateEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(SetFrameLogEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetFrameLogEnable, ())
MARL_VIDEO_PROFILE_ASYNC(SetMaxFps, (int fps), fps)
MARL_VIDEO_PROFILE_ASYNC(GetMaxFps, ())
MARL_VIDEO_PROFILE_ASYNC(SetSmoothDataEnc720p1080pCoexist, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetSmoothDataEnc720p1080pCoexist, ())
MARL_VIDEO_PROFILE_ASYNC(SetDocumentSoftwareEncoder, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetDocumentSoftwareEncoder, ())
MARL_VIDEO_PROFILE_ASYNC(SetMediaCodecEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_ASYNC(GetMediaCodecEnable, ())
}  // namespace marl::video_profile
