#include "marl/video/video_sync_api.h"

#include <chrono>

#include "api_call.h"
#include "marl/client_api/limit_hook.h"
#include "marl/video/video_api.h"

namespace marl::video::detail {
namespace {
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);
}  // namespace

std::chrono::nanoseconds SyncCallLimit() noexcept { return g_syncCallLimit.Get(); }

void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }
}  // namespace marl::video::detail

// One row per function: the wait (Unlimited or Limited) or the forwarding
// form's result, the name, its parameters and the names passed on.
#define MARL_VIDEO_UNPACK(...) __VA_ARGS__
#define MARL_VIDEO_SYNC(WaitKind, Name, Params, ...)                                                             \
  marl::Response<marl::client_api::ValueOf<&marl::video::Video::Name>> marl::video::Name(MARL_VIDEO_UNPACK Params) \
      noexcept {                                                                                                 \
    return client_api::CallSync<&Video::Name>(detail::kApiTag, #Name, client_api::Wait::k##WaitKind,           \
                                              detail::SyncCallLimit(),                                           \
                                              &VideoApi::Name __VA_OPT__(, ) __VA_ARGS__);                       \
  }
#define MARL_VIDEO_FORWARD(Result, Name, Params, ...)                                     \
  auto marl::video::Name(MARL_VIDEO_UNPACK Params) noexcept -> Result {                   \
    return client_api::Forward(detail::kApiTag, #Name, &VideoApi::Name __VA_OPT__(, ) __VA_ARGS__); \
  }
#define MARL_VIDEO_OBSERVER(Name, Observer)                                                     \
  void marl::video::Name(const std::weak_ptr<Observer>& observer) noexcept { VideoApi::Name(observer); }

MARL_VIDEO_OBSERVER(AddObserver, VideoObserver)
MARL_VIDEO_OBSERVER(RemoveObserver, VideoObserver)
MARL_VIDEO_OBSERVER(AddRenderObserver, RenderObserver)
MARL_VIDEO_OBSERVER(RemoveRenderObserver, RenderObserver)
MARL_VIDEO_OBSERVER(AddDataObserver, DataObserver)
MARL_VIDEO_OBSERVER(RemoveDataObserver, DataObserver)

MARL_VIDEO_SYNC(Unlimited, GetVideoStatsOfUser, (int talkId, VideoType type, int userId), talkId, type, userId)
MARL_VIDEO_SYNC(Limited, AllocVideoFrame, (PixelFormat format, int width, int height), format, width, height)
MARL_VIDEO_SYNC(Limited, GetSendingResolution, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_SYNC(Limited, SetSvcMaxResolution, (int maxWidth, int maxHeight), maxWidth, maxHeight)
MARL_VIDEO_SYNC(Limited, GetSubscribeList, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_SYNC(Unlimited, SetSubscribeEnable, (int talkId, bool enable), talkId, enable)
MARL_VIDEO_SYNC(Limited, IsSubscribeEnable, (int talkId), talkId)
MARL_VIDEO_SYNC(Unlimited, StartVideoCaptureWithCamera, (int talkId, const CaptureSpec& spec), talkId, spec)
MARL_VIDEO_SYNC(Unlimited, StartVideoCaptureWithImage, (int talkId, const std::string& filePath, const CaptureSpec& spec), talkId, filePath, spec)
MARL_VIDEO_SYNC(Unlimited, StopVideoCapture, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, IsVideoCaptureStart, (int talkId), talkId)
MARL_VIDEO_SYNC(Unlimited, StartCameraPreview, (const CaptureSpec& spec), spec)
MARL_VIDEO_SYNC(Unlimited, StopCameraPreview, ())
MARL_VIDEO_SYNC(Limited, IsCameraPreviewStart, ())
MARL_VIDEO_SYNC(Unlimited, StartShareCapture, (int talkId, const ShareWindow& window), talkId, window)
MARL_VIDEO_SYNC(Unlimited, StartShareCaptureWithImage, (int talkId, const std::string& filePath, const CaptureSpec& spec), talkId, filePath, spec)
MARL_VIDEO_SYNC(Unlimited, SetIncludeWindows, (int talkId, const std::vector<long long>& includeWindows), talkId, includeWindows)
MARL_VIDEO_SYNC(Unlimited, StopShareCapture, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, IsShareCaptureStart, (int talkId), talkId)
MARL_VIDEO_SYNC(Unlimited, CustomStartVideoCaptureWithCamera, (int talkId, const std::string& deviceId, const CaptureSpec& spec, int index), talkId, deviceId, spec, index)
MARL_VIDEO_SYNC(Limited, SetCaptureMirrorType, (CaptureMirrorType type), type)
MARL_VIDEO_SYNC(Limited, StartDeliveryStream, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, UpdateLocalStreamParm, (int talkId, VideoType type, int width, int height, int frameRate), talkId, type, width, height, frameRate)
MARL_VIDEO_SYNC(Limited, StopDeliveryStream, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, SetFaceDetectEnable, (bool enable, const std::string& modelDir), enable, modelDir)
MARL_VIDEO_SYNC(Limited, SetNotNecessaryWindows, (int talkId, const std::vector<long long>& notNecessaryWindows), talkId, notNecessaryWindows)
MARL_VIDEO_SYNC(Limited, SetNotFilterProcess, (int talkId, const std::vector<long long>& process), talkId, process)
MARL_VIDEO_SYNC(Limited, GetEncodeResolution, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_SYNC(Limited, GetDumpConfig, ())
MARL_VIDEO_SYNC(Limited, IsEffectSupport, (const std::string& effectName, const std::string& supportEffect), effectName, supportEffect)
MARL_VIDEO_SYNC(Limited, InstanceIsEffectStart, (int talkId, int videoId, const std::string& groupName, const std::string& effectName), talkId, videoId, groupName, effectName)
MARL_VIDEO_SYNC(Limited, IsVideoSessionStart, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, IsShareSessionStart, (int talkId), talkId)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostVideoFrame, (int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame), talkId, userId, properties, frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostCursorFrame, (int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame), talkId, userId, properties, frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, AddFrameReference, (long long frameId, UserSource source), frameId, source)
MARL_VIDEO_FORWARD(Response<EmptyData>, ReleaseFrameReference, (long long frameId, UserSource source), frameId, source)
MARL_VIDEO_FORWARD(void, Subscribe, (int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes, const VideoApi::Callback& callback), talkId, type, subscribes, unsubscribes, callback)
MARL_VIDEO_FORWARD(void, StartCaptureBlur, (const VideoApi::Callback& callback), callback)
MARL_VIDEO_FORWARD(void, StopCaptureBlur, (const VideoApi::Callback& callback), callback)
MARL_VIDEO_FORWARD(Response<long long>, GetFrameId, ())
MARL_VIDEO_FORWARD(void, SubscribeLocal, (int talkId, VideoType type, const SubscribeItem& subscribe, const VideoApi::Callback& callback), talkId, type, subscribe, callback)
MARL_VIDEO_FORWARD(void, NotifyCaptureBlurStart, (const VideoApi::Callback& callback), callback)
MARL_VIDEO_FORWARD(void, NotifyCaptureBlurStop, (const VideoApi::Callback& callback), callback)
MARL_VIDEO_FORWARD(void, StartDump, (int talkId, const DumpParams& dumpParams, const VideoApi::Callback& callback), talkId, dumpParams, callback)
MARL_VIDEO_FORWARD(void, StopDump, (int talkId, VideoType type, int userId, const VideoApi::Callback& callback), talkId, type, userId, callback)
MARL_VIDEO_FORWARD(void, SetDumpConfig, (const DumpConfig& dumpConfig, const VideoApi::Callback& callback), dumpConfig, callback)
MARL_VIDEO_FORWARD(void, InitEfxConfig, (const std::string& config, const VideoApi::Callback& callback), config, callback)
MARL_VIDEO_FORWARD(void, LocalSetEffectConfig, (const std::string& effectName, const std::string& config, const VideoApi::Callback& callback), effectName, config, callback)
MARL_VIDEO_FORWARD(void, LocalSetEffectEnable, (const std::string& effectName, bool isEnable, const VideoApi::Callback& callback), effectName, isEnable, callback)
MARL_VIDEO_FORWARD(void, LocalSetParam, (const std::string& effectName, const std::string& param, const VideoApi::Callback& callback), effectName, param, callback)
MARL_VIDEO_FORWARD(void, SetEffectConfig, (const std::string& effectName, const std::string& config, const VideoApi::Callback& callback), effectName, config, callback)
MARL_VIDEO_FORWARD(void, SetEffectEnable, (const std::string& groupName, const std::string& effectName, bool isEnable, const VideoApi::Callback& callback), groupName, effectName, isEnable, callback)
MARL_VIDEO_FORWARD(void, InstanceStartEffect, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const VideoApi::Callback& callback), talkId, videoId, groupName, effectName, callback)
MARL_VIDEO_FORWARD(void, InstanceStopEffect, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const VideoApi::Callback& callback), talkId, videoId, groupName, effectName, callback)
MARL_VIDEO_FORWARD(void, InstanceSetConfig, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config, const VideoApi::Callback& callback), talkId, videoId, groupName, effectName, config, callback)
MARL_VIDEO_FORWARD(void, InstanceSetParam, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param, const VideoApi::Callback& callback), talkId, videoId, groupName, effectName, param, callback)
MARL_VIDEO_FORWARD(void, CreateSvcSession, (int talkId, VideoType type, const VideoSessionInfo& info, const VideoApi::Callback& callback), talkId, type, info, callback)
MARL_VIDEO_FORWARD(void, ReleaseSession, (int talkId, VideoType type, const VideoApi::Callback& callback), talkId, type, callback)
MARL_VIDEO_FORWARD(void, StartVideoSession, (int talkId, MediaDirection direction, const VideoApi::Callback& callback), talkId, direction, callback)
MARL_VIDEO_FORWARD(void, StopVideoSession, (int talkId, const VideoApi::Callback& callback), talkId, callback)
MARL_VIDEO_FORWARD(void, UpdateVideoSession, (int talkId, MediaDirection direction, const VideoApi::Callback& callback), talkId, direction, callback)
MARL_VIDEO_FORWARD(void, StartShareSession, (int talkId, const ShareConfig& config, const VideoApi::Callback& callback), talkId, config, callback)
MARL_VIDEO_FORWARD(void, StopShareSession, (int talkId, const VideoApi::Callback& callback), talkId, callback)
MARL_VIDEO_FORWARD(void, UpdateShareSession, (int talkId, const ShareConfig& config, const VideoApi::Callback& callback), talkId, config, callback)
MARL_VIDEO_SYNC(Limited, GetSvcMaxResolution, ())
MARL_VIDEO_SYNC(Limited, IsCaptureBlur, ())
MARL_VIDEO_SYNC(Limited, GetPrivateCapabilitySetting, ())
MARL_VIDEO_SYNC(Limited, GetMssAddr, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_SYNC(Limited, GetVideoFramePoolSize, ())
MARL_VIDEO_SYNC(Limited, GetVideoCursorHideState, (int talkId, int userId), talkId, userId)
MARL_VIDEO_SYNC(Limited, GetVideoCursorData, (int talkId, int userId), talkId, userId)
MARL_VIDEO_SYNC(Limited, GetVideoCursorFrame, (int talkId, int userId), talkId, userId)
MARL_VIDEO_SYNC(Limited, DecodePipMaskInfo, (const MaskInfo& mask, int frameWidth, int frameHeight), mask, frameWidth, frameHeight)
MARL_VIDEO_SYNC(Limited, DestoryPipMaskInfo, (long long gray), gray)
MARL_VIDEO_SYNC(Limited, SetCaptureQualityTimeInterval, (int millisecond), millisecond)
MARL_VIDEO_SYNC(Limited, GetCaptureQuality, ())
MARL_VIDEO_SYNC(Limited, AddMultiStreamTalkId, (int mainTalkId, int multiTalkId), mainTalkId, multiTalkId)
MARL_VIDEO_SYNC(Limited, RemoveMultiStreamTalkId, (int mainTalkId, int multiTalkId), mainTalkId, multiTalkId)
MARL_VIDEO_SYNC(Limited, GetResolutionLevelScore, (int talkId, ResolutionLevel resolutionLevel), talkId, resolutionLevel)
MARL_VIDEO_SYNC(Limited, GetRealSubscribeScore, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, GetDownBandwidthInfo, (int talkId), talkId)
MARL_VIDEO_SYNC(Unlimited, RecvVideoStpFrame, (int talkId, VideoType type, const StpFrame& frame), talkId, type, frame)
MARL_VIDEO_SYNC(Limited, AddInputDeviceId, (int multiTalkId, const std::string& deviceId), multiTalkId, deviceId)
MARL_VIDEO_SYNC(Limited, SetStreamIdEnable, (bool enable), enable)
MARL_VIDEO_SYNC(Limited, GetStreamIdEnable, ())
MARL_VIDEO_SYNC(Limited, GetVideoCursorFrame2, (const std::string& streamId), streamId)
MARL_VIDEO_SYNC(Limited, GetVideoCursorHideState2, (const std::string& streamId), streamId)
MARL_VIDEO_SYNC(Limited, StartCameraCapture, (const std::string& deviceId, const CameraInfo& cameraInfo), deviceId, cameraInfo)
MARL_VIDEO_SYNC(Limited, StopCameraCapture, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, StartShareCapture2, (const ShareInfo& shareInfo), shareInfo)
MARL_VIDEO_SYNC(Limited, StopShareCapture2, ())
MARL_VIDEO_SYNC(Limited, StartImageCapture, (const std::string& filePath, const ImageInfo& imageInfo), filePath, imageInfo)
MARL_VIDEO_SYNC(Limited, StopImageCapture, (const std::string& filePath), filePath)
MARL_VIDEO_SYNC(Limited, SetExcludeWindows, (const std::vector<long long>& excludeWindows), excludeWindows)
MARL_VIDEO_SYNC(Limited, SetIncludeWindows2, (const std::vector<long long>& includeWindows), includeWindows)
MARL_VIDEO_SYNC(Limited, StartCameraPreview2, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, StopCameraPreview2, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, IsCameraCaptureStarted, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, IsImageCaptureStarted, (const std::string& filePath), filePath)
MARL_VIDEO_SYNC(Limited, IsCameraUsed, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, StartCameraStream, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, StopCameraStream, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, StartCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, StopCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, StartShareStream, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, StopShareStream, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, IsShareCaptureStarted, ())
MARL_VIDEO_SYNC(Limited, StartFrameLayoutPreview, (const FrameLayoutInfo& layoutInfo), layoutInfo)
MARL_VIDEO_SYNC(Limited, StopFrameLayoutPreview, (const FrameLayoutInfo& layoutInfo), layoutInfo)
MARL_VIDEO_SYNC(Limited, StartFrameLayoutStream, (int talkId, const FrameLayoutInfo& layoutInfo), talkId, layoutInfo)
MARL_VIDEO_SYNC(Limited, StopFrameLayoutStream, (int talkId, const FrameLayoutInfo& layoutInfo), talkId, layoutInfo)
MARL_VIDEO_SYNC(Limited, UpdateFrameLayout2, (const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo), oldLayoutInfo, layoutInfo)
MARL_VIDEO_SYNC(Limited, StartImageStream, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_SYNC(Limited, StopImageStream, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_SYNC(Limited, PauseCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, ResumeCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, GetRemoteStreamId, (int talkId, const std::vector<int>& userIds, VideoType videoType), talkId, userIds, videoType)
MARL_VIDEO_SYNC(Limited, GetPeerStreamId, (int talkId, VideoType videoType), talkId, videoType)
MARL_VIDEO_SYNC(Limited, GetShareStreamId, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, GetCameraPreviewStreamId, (const std::string& deviceId), deviceId)
MARL_VIDEO_SYNC(Limited, GetCameraStreamId, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, GetCameraShareStreamId, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_SYNC(Limited, GetImageStreamId, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_SYNC(Limited, GetFrameLayoutPreviewStreamId, ())
MARL_VIDEO_SYNC(Limited, GetFrameLayoutStreamId, (int talkId), talkId)
MARL_VIDEO_FORWARD(void, GetVideoStats, (int talkId, VideoType type, const VideoApi::ValueCallback<VideoStreamStats>& callback), talkId, type, callback)
MARL_VIDEO_FORWARD(void, GetVideoSendReport, (int talkId, int userId, VideoType type, const VideoApi::ValueCallback<VideoSendMetrics>& callback), talkId, userId, type, callback)
MARL_VIDEO_FORWARD(void, GetVideoRecvReport, (int talkId, VideoType type, const VideoApi::ValueCallback<VideoRecvMetrics>& callback), talkId, type, callback)
MARL_VIDEO_FORWARD(void, EnumCameraList, (const VideoApi::ValueCallback<std::vector<marl::camera_device::DeviceInfo>>& callback), callback)
MARL_VIDEO_FORWARD(void, GetSignalBarLevel, (int talkId, const VideoApi::ValueCallback<int>& callback), talkId, callback)
MARL_VIDEO_FORWARD(Response<EmptyData>, SendVideoFrame, (int talkId, const VideoFrameProperties& properties, const VideoFrame& frame), talkId, properties, frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostVideoFrame2, (const std::string& deviceId, const VideoFrame& frame), deviceId, frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostShareFrame, (const VideoFrame& frame), frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostImageFrame, (const std::string& filePath, const VideoFrame& frame), filePath, frame)
MARL_VIDEO_FORWARD(void, SetLocalFocusSubscribeItem, (int talkId, const SubscribeItem& subscribe, const VideoApi::Callback& callback), talkId, subscribe, callback)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostCursorFrame2, (const CursorFrame& frame), frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostCustomSessionVideoFrame, (int talkId, VideoType type, int ssrc, const VideoFrame& frame), talkId, type, ssrc, frame)
MARL_VIDEO_FORWARD(Response<EmptyData>, PostRemoteCursorFrame, (int talkId, int ssrc, VideoType type, const CursorFrame& frame), talkId, ssrc, type, frame)
