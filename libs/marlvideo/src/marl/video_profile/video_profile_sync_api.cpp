/*
 * Defines the free functions of marl::video_profile that are built on MARL_API_SYNC, the
 * synchronous face of the video profile module. One macro fixes what the functions have in common,
 * namely the hooks, the tag, the API class, the module interface and kLimited, and a row then adds
 * a name, a parameter list and the arguments to pass on. Observer registration stands apart and
 * goes straight to VideoProfileApi.
 */
#include "marl/video_profile/video_profile_sync_api.h"

#include "marl/video/api/module_api_frame.h"

// Params is the parenthesised parameter list, and the variadic part repeats the bare names to
// forward. __VA_OPT__ adds the comma only when there are names: GetMaxFps with () ends after
// Params, while SetMaxFps with (int fps) continues with ", fps". Without it a getter would end in
// a stray comma.
#define MARL_VIDEO_PROFILE_WAIT(Name, Params, ...)                                                         \
  MARL_API_SYNC(marl::video::detail::ModuleApiHooks(), marl::video_profile,                               \
                marl::video::detail::kVideoProfileTag, marl::video_profile::VideoProfileApi,              \
                marl::video_profile::VideoProfile, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

// The qualified name makes the compiler match this definition to an earlier declaration, so a
// changed signature fails to build. The weak pointer does not keep the observer alive; its owner
// must.
void marl::video_profile::AddObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept {
  VideoProfileApi::AddObserver(observer);
}
// As the function is noexcept, an exception that escaped from the forwarded call would end the
// program.
void marl::video_profile::RemoveObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept {
  VideoProfileApi::RemoveObserver(observer);
}

// The rows stand at global scope, which is why the macro passes the namespace as an argument.
// Names after the list must match its parameters in number and order.
MARL_VIDEO_PROFILE_WAIT(GetDevicePerformanceLevel, ())
MARL_VIDEO_PROFILE_WAIT(SetHardwareEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetHardwareEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetYuv444Enable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetYuv444Enable, ())
MARL_VIDEO_PROFILE_WAIT(SetYuv444StandardEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetYuv444StandardEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetShareModeConfig, (ShareMode mode), mode)
MARL_VIDEO_PROFILE_WAIT(GetShareModeConfig, ())
MARL_VIDEO_PROFILE_WAIT(GetDumpConfig, ())
MARL_VIDEO_PROFILE_WAIT(SetHardwareType, (HardwareType type), type)
MARL_VIDEO_PROFILE_WAIT(GetHardwareType, ())
MARL_VIDEO_PROFILE_WAIT(SetH265EncodeEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetH265EncodeEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetUseHardwareCodec, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(Set4kShareEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(Get4kShareEnable, ())
MARL_VIDEO_PROFILE_WAIT(Set4kMainStreamEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(Get4kMainStreamEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetFrameLevelRateCtrlEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetFrameLevelRateCtrlEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetHighPerformanceSubscribeMaxScore, (int score), score)
MARL_VIDEO_PROFILE_WAIT(GetHighPerformanceSubscribeMaxScore, ())
MARL_VIDEO_PROFILE_WAIT(SetLowPerformanceSubscribeMaxScore, (int score), score)
MARL_VIDEO_PROFILE_WAIT(GetLowPerformanceSubscribeMaxScore, ())
MARL_VIDEO_PROFILE_WAIT(SetSvcVisualControlEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetSvcVisualControlEnable, ())
MARL_VIDEO_PROFILE_WAIT(Set1080P60FpsEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(Get1080P60FpsEnable, ())
MARL_VIDEO_PROFILE_WAIT(GetVideoStreamFps, ())
MARL_VIDEO_PROFILE_WAIT(GetShareStreamFps, ())
MARL_VIDEO_PROFILE_WAIT(SetVideoStreamFps, (int fps), fps)
MARL_VIDEO_PROFILE_WAIT(SetShareStreamFps, (int fps), fps)
MARL_VIDEO_PROFILE_WAIT(GetNamePlateEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetNamePlateEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(SetFrameLogEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetFrameLogEnable, ())
MARL_VIDEO_PROFILE_WAIT(SetMaxFps, (int fps), fps)
MARL_VIDEO_PROFILE_WAIT(GetMaxFps, ())
MARL_VIDEO_PROFILE_WAIT(SetSmoothDataEnc720p1080pCoexist, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetSmoothDataEnc720p1080pCoexist, ())
MARL_VIDEO_PROFILE_WAIT(SetDocumentSoftwareEncoder, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetDocumentSoftwareEncoder, ())
MARL_VIDEO_PROFILE_WAIT(SetMediaCodecEnable, (bool enable), enable)
MARL_VIDEO_PROFILE_WAIT(GetMediaCodecEnable, ())
