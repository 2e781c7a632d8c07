/*
 * Turns VideoApi calls into work for the Video module. Most operations are rows: the asynchronous
 * ones run as a task on the logic or the callback executor and answer through a callback, the fast
 * ones return a Response directly. DecodePipMaskInfo is written out because its argument points
 * into the caller's memory. The observer functions at the end fetch a signal block from the module
 * to add an observer, but remove one without the module. The API functions are noexcept, so a
 * failure has to become an answer or a report rather than leave as an exception.
 */
#include "marl/video/video_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api_call.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/detail/observer_registration.h"

// One row per operation: the executor its task runs on, the name (which
// gives the member pointer, the monitor and task name "video<Name>" and the
// failure context "VideoApi::<Name>"), the parameters before the callback and
// the names passed on.
#define MARL_VIDEO_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
// The row for GetVideoStats on Callback becomes VideoApi::GetVideoStats(int talkId, VideoType
// type, callback) with the task name "videoGetVideoStats", the context "VideoApi::GetVideoStats"
// and TaskOn::kCallbackExecutor. MARL_VIDEO_LEADING meets the parenthesised list, drops its
// parentheses and adds a comma only if the list has content, so StopCameraPreview with () takes
// the callback alone. CallbackOf derives the callback's type from the Video member, so a changed
// member changes the API's signature too. The answer is given on the logic executor whichever
// executor the row names for the task.
#define MARL_VIDEO_ASYNC(On, Name, Params, ...)                                                         \
  void VideoApi::Name(MARL_VIDEO_LEADING Params const client_api::CallbackOf<&Video::Name>& callback) noexcept { \
    client_api::CallAsync<&Video::Name>({detail::kApiTag, "video" #Name, "VideoApi::" #Name,                    \
                                         client_api::AnswerOn::kLogicExecutor, false,             \
                                         client_api::MethodFrame::TaskOn::k##On##Executor},                   \
                                        callback __VA_OPT__(, ) __VA_ARGS__);                                   \
  }
// An overloaded operation names its member pointer by its type.
#define MARL_VIDEO_ASYNC_OF(On, Name, Type, Params, ...)                                                      \
  void VideoApi::Name(MARL_VIDEO_LEADING Params const client_api::CallbackOf<static_cast<MARL_VIDEO_UNPACK Type>( \
                          &Video::Name)>& callback) noexcept {                                                \
    client_api::CallAsync<static_cast<MARL_VIDEO_UNPACK Type>(&Video::Name)>(                                 \
        {detail::kApiTag, "video" #Name, "VideoApi::" #Name, client_api::AnswerOn::kLogicExecutor, false,   \
         client_api::MethodFrame::TaskOn::k##On##Executor},                                                   \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                                 \
  }
// Fast rows take neither an executor nor a callback: CallFast hands back the Response, whose value
// type ValueOf derives from the Video member. Their name has a dot, "video.GetFrameId", where the
// asynchronous rows have none, "videoGetDumpConfig", so code that looks operations up by name must
// know both forms. The parameter list goes through MARL_VIDEO_UNPACK and not MARL_VIDEO_LEADING,
// because nothing follows it and a trailing comma would not compile.
#define MARL_VIDEO_FAST(Name, Params, ...)                                                                   \
  Response<client_api::ValueOf<&Video::Name>> VideoApi::Name(MARL_VIDEO_UNPACK Params) noexcept {            \
    return client_api::CallFast<&Video::Name>(detail::kApiTag, "video." #Name, "VideoApi::" #Name __VA_OPT__(, ) \
                                                  __VA_ARGS__);                                              \
  }
// Strips the outer parentheses that let text with commas travel as one macro argument. Fast rows
// need this for their parameters, overloaded rows for the member pointer's type: (void
// (Video::*)(int, VideoType, const MediaData&, int, long long)) arrives in static_cast without the
// outer pair. It may stand below the macros that use it, since their bodies are expanded only
// where a row appears, but it has to come before the first row.
#define MARL_VIDEO_UNPACK(...) __VA_ARGS__

namespace marl::video {

// The trailing names are passed on by position, so they must follow the Video member's order. That
// order varies: this row has type before userId, GetVideoSendReport has userId before type, and
// two swapped int arguments would compile. Nothing here orders a Logic row against a Callback row:
// Subscribe and SetSubscribeEnable name different executors, so a caller that needs one done first
// should wait for its answer. PushVideoNetData has two overloads, which is why its rows use
// MARL_VIDEO_ASYNC_OF: the bare name would be ambiguous.
MARL_VIDEO_ASYNC(Logic, GetVideoStatsOfUser, (int talkId, VideoType type, int userId), talkId, type, userId)
MARL_VIDEO_FAST(PostVideoFrame, (int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame), talkId, userId, properties, frame)
MARL_VIDEO_FAST(PostCursorFrame, (int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame), talkId, userId, properties, frame)
MARL_VIDEO_FAST(AddFrameReference, (long long frameId, UserSource source), frameId, source)
MARL_VIDEO_FAST(ReleaseFrameReference, (long long frameId, UserSource source), frameId, source)
MARL_VIDEO_ASYNC(Logic, AllocVideoFrame, (PixelFormat format, int width, int height), format, width, height)
MARL_VIDEO_ASYNC(Logic, GetSendingResolution, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, SetSvcMaxResolution, (int maxWidth, int maxHeight), maxWidth, maxHeight)
MARL_VIDEO_ASYNC(Callback, Subscribe, (int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes), talkId, type, subscribes, unsubscribes)
MARL_VIDEO_ASYNC(Logic, GetSubscribeList, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, SetSubscribeEnable, (int talkId, bool enable), talkId, enable)
MARL_VIDEO_ASYNC(Logic, IsSubscribeEnable, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, StartVideoCaptureWithCamera, (int talkId, const CaptureSpec& spec), talkId, spec)
MARL_VIDEO_ASYNC(Logic, StartVideoCaptureWithImage, (int talkId, const std::string& filePath, const CaptureSpec& spec), talkId, filePath, spec)
MARL_VIDEO_ASYNC(Logic, StopVideoCapture, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, IsVideoCaptureStart, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, StartCameraPreview, (const CaptureSpec& spec), spec)
MARL_VIDEO_ASYNC(Logic, StopCameraPreview, ())
MARL_VIDEO_ASYNC(Logic, IsCameraPreviewStart, ())
MARL_VIDEO_ASYNC(Logic, StartShareCapture, (int talkId, const ShareWindow& window), talkId, window)
MARL_VIDEO_ASYNC(Logic, StartShareCaptureWithImage, (int talkId, const std::string& filePath, const CaptureSpec& spec), talkId, filePath, spec)
MARL_VIDEO_ASYNC(Logic, SetIncludeWindows, (int talkId, const std::vector<long long>& includeWindows), talkId, includeWindows)
MARL_VIDEO_ASYNC(Logic, StopShareCapture, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, IsShareCaptureStart, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, CustomStartVideoCaptureWithCamera, (int talkId, const std::string& deviceId, const CaptureSpec& spec, int index), talkId, deviceId, spec, index)
MARL_VIDEO_ASYNC(Callback, StartCaptureBlur, ())
MARL_VIDEO_ASYNC(Callback, StopCaptureBlur, ())
MARL_VIDEO_FAST(GetFrameId, ())
MARL_VIDEO_ASYNC(Callback, SubscribeLocal, (int talkId, VideoType type, const SubscribeItem& subscribe), talkId, type, subscribe)
MARL_VIDEO_ASYNC(Logic, SetCaptureMirrorType, (CaptureMirrorType type), type)
MARL_VIDEO_ASYNC(Logic, StartDeliveryStream, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, UpdateLocalStreamParm, (int talkId, VideoType type, int width, int height, int frameRate), talkId, type, width, height, frameRate)
MARL_VIDEO_ASYNC(Logic, StopDeliveryStream, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, SetFaceDetectEnable, (bool enable, const std::string& modelDir), enable, modelDir)
MARL_VIDEO_ASYNC(Callback, NotifyCaptureBlurStart, ())
MARL_VIDEO_ASYNC(Callback, NotifyCaptureBlurStop, ())
MARL_VIDEO_ASYNC(Logic, SetNotNecessaryWindows, (int talkId, const std::vector<long long>& notNecessaryWindows), talkId, notNecessaryWindows)
MARL_VIDEO_ASYNC(Logic, SetNotFilterProcess, (int talkId, const std::vector<long long>& process), talkId, process)
MARL_VIDEO_ASYNC(Logic, GetEncodeResolution, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Callback, StartDump, (int talkId, const DumpParams& dumpParams), talkId, dumpParams)
MARL_VIDEO_ASYNC(Callback, StopDump, (int talkId, VideoType type, int userId), talkId, type, userId)
MARL_VIDEO_ASYNC(Callback, SetDumpConfig, (const DumpConfig& dumpConfig), dumpConfig)
MARL_VIDEO_ASYNC(Logic, GetDumpConfig, ())
MARL_VIDEO_ASYNC(Callback, InitEfxConfig, (const std::string& config), config)
MARL_VIDEO_ASYNC(Callback, LocalSetEffectConfig, (const std::string& effectName, const std::string& config), effectName, config)
MARL_VIDEO_ASYNC(Callback, LocalSetEffectEnable, (const std::string& effectName, bool isEnable), effectName, isEnable)
MARL_VIDEO_ASYNC(Callback, LocalSetParam, (const std::string& effectName, const std::string& param), effectName, param)
MARL_VIDEO_ASYNC(Callback, SetEffectConfig, (const std::string& effectName, const std::string& config), effectName, config)
MARL_VIDEO_ASYNC(Callback, SetEffectEnable, (const std::string& groupName, const std::string& effectName, bool isEnable), groupName, effectName, isEnable)
MARL_VIDEO_ASYNC(Logic, IsEffectSupport, (const std::string& effectName, const std::string& supportEffect), effectName, supportEffect)
MARL_VIDEO_ASYNC(Callback, InstanceStartEffect, (int talkId, int videoId, const std::string& groupName, const std::string& effectName), talkId, videoId, groupName, effectName)
MARL_VIDEO_ASYNC(Callback, InstanceStopEffect, (int talkId, int videoId, const std::string& groupName, const std::string& effectName), talkId, videoId, groupName, effectName)
MARL_VIDEO_ASYNC(Callback, InstanceSetConfig, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config), talkId, videoId, groupName, effectName, config)
MARL_VIDEO_ASYNC(Callback, InstanceSetParam, (int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param), talkId, videoId, groupName, effectName, param)
MARL_VIDEO_ASYNC(Logic, InstanceIsEffectStart, (int talkId, int videoId, const std::string& groupName, const std::string& effectName), talkId, videoId, groupName, effectName)
MARL_VIDEO_ASYNC(Callback, CreateAvcSession, (int talkId, VideoType type, const VideoStreamInfo& info), talkId, type, info)
MARL_VIDEO_ASYNC(Callback, CreateSvcSession, (int talkId, VideoType type, const VideoSessionInfo& info), talkId, type, info)
MARL_VIDEO_ASYNC(Callback, ReleaseSession, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Callback, StartVideoSession, (int talkId, MediaDirection direction), talkId, direction)
MARL_VIDEO_ASYNC(Callback, StopVideoSession, (int talkId), talkId)
MARL_VIDEO_ASYNC(Callback, UpdateVideoSession, (int talkId, MediaDirection direction), talkId, direction)
MARL_VIDEO_ASYNC(Logic, IsVideoSessionStart, (int talkId), talkId)
MARL_VIDEO_ASYNC(Callback, StartShareSession, (int talkId, const ShareConfig& config), talkId, config)
MARL_VIDEO_ASYNC(Callback, StopShareSession, (int talkId), talkId)
MARL_VIDEO_ASYNC(Callback, UpdateShareSession, (int talkId, const ShareConfig& config), talkId, config)
MARL_VIDEO_ASYNC(Logic, IsShareSessionStart, (int talkId), talkId)
MARL_VIDEO_ASYNC(Callback, GetVideoStats, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Callback, GetVideoSendReport, (int talkId, int userId, VideoType type), talkId, userId, type)
MARL_VIDEO_ASYNC(Callback, GetVideoRecvReport, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, GetSvcMaxResolution, ())
MARL_VIDEO_ASYNC(Callback, EnumCameraList, ())
MARL_VIDEO_ASYNC(Logic, IsCaptureBlur, ())
MARL_VIDEO_ASYNC(Callback, GetSignalBarLevel, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, GetPrivateCapabilitySetting, ())
MARL_VIDEO_ASYNC(Logic, GetMssAddr, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, GetVideoFramePoolSize, ())
MARL_VIDEO_ASYNC(Logic, GetVideoCursorHideState, (int talkId, int userId), talkId, userId)
MARL_VIDEO_ASYNC(Logic, GetVideoCursorData, (int talkId, int userId), talkId, userId)
MARL_VIDEO_ASYNC(Logic, GetVideoCursorFrame, (int talkId, int userId), talkId, userId)
MARL_VIDEO_ASYNC(Logic, DestoryPipMaskInfo, (long long gray), gray)
MARL_VIDEO_ASYNC(Logic, SetCaptureQualityTimeInterval, (int millisecond), millisecond)
MARL_VIDEO_ASYNC(Logic, GetCaptureQuality, ())
MARL_VIDEO_ASYNC(Logic, SetRemoteInputState, (int talkId, bool state), talkId, state)
MARL_VIDEO_ASYNC(Logic, SetUserInfos, (int talkId, const std::vector<UserInfo>& userInfos), talkId, userInfos)
MARL_VIDEO_ASYNC(Logic, UpdateUserInfos, (int talkId, const std::vector<UserInfo>& userInfos, const std::vector<int>& removeUserIds), talkId, userInfos, removeUserIds)
MARL_VIDEO_ASYNC(Logic, SetShareMode, (int talkId, ShareMode mode), talkId, mode)
MARL_VIDEO_ASYNC(Logic, GetShareMode, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, CreateSession, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, DestroySession, (int talkId), talkId)
MARL_VIDEO_FAST(SendVideoFrame, (int talkId, const VideoFrameProperties& properties, const VideoFrame& frame), talkId, properties, frame)
MARL_VIDEO_ASYNC(Logic, AddSessionUser, (int talkId, int userId, const VideoCodec& codec), talkId, userId, codec)
MARL_VIDEO_ASYNC(Logic, RemoveSessionUser, (int talkId, int userId), talkId, userId)
MARL_VIDEO_ASYNC(Logic, DeliverySessionUserData, (int talkId, int userId, DataType dataType, const std::vector<unsigned char>& data), talkId, userId, dataType, data)
MARL_VIDEO_ASYNC(Logic, GetVideoRemoteSignalLevel, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, SetFaceFocusEnable, (bool enable), enable)
MARL_VIDEO_ASYNC(Logic, SetCurrentLayout, (int talkId, int layout), talkId, layout)
MARL_VIDEO_ASYNC(Logic, SetAiFaceSetting, (int talkId, const AiFaceSetting& setting), talkId, setting)
MARL_VIDEO_ASYNC(Logic, GetAiFaceSetting, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, SetLocalPlayVideoInfo, (int talkId, const std::vector<LocalPlayVideo>& localPlayVideos), talkId, localPlayVideos)
MARL_VIDEO_ASYNC(Logic, SetCurrentUserInfo, (int talkId, const UserInfo& userInfo), talkId, userInfo)
MARL_VIDEO_ASYNC(Logic, GetVideoFrame, (int talkId, VideoType type, int userId, PixelFormat format, long long dataHandle, int width, int height), talkId, type, userId, format, dataHandle, width, height)
MARL_VIDEO_ASYNC(Logic, SetInteractCooperationMode, (int talkId, InteractCooperationMode mode), talkId, mode)
MARL_VIDEO_ASYNC(Logic, AddMultiStreamTalkId, (int mainTalkId, int multiTalkId), mainTalkId, multiTalkId)
MARL_VIDEO_ASYNC(Logic, RemoveMultiStreamTalkId, (int mainTalkId, int multiTalkId), mainTalkId, multiTalkId)
MARL_VIDEO_ASYNC(Logic, GetFirstFrameTimeInfo, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, GetResolutionLevelScore, (int talkId, ResolutionLevel resolutionLevel), talkId, resolutionLevel)
MARL_VIDEO_ASYNC(Logic, GetRealSubscribeScore, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, GetDownBandwidthInfo, (int talkId), talkId)
MARL_VIDEO_ASYNC(Callback, SwitchSubscribe, (int talkId, VideoType type, const std::vector<SwitchSubscribeItem>& add, const std::vector<int>& remove), talkId, type, add, remove)
MARL_VIDEO_ASYNC(Logic, SwitchVideoFrameArrive, (int talkId, int userId, VideoType type, const MediaDataFrame& frame), talkId, userId, type, frame)
MARL_VIDEO_ASYNC(Callback, SwitchCmdSubscribe, (int talkId, VideoType type, const std::vector<int>& add, const std::vector<int>& remove), talkId, type, add, remove)
MARL_VIDEO_ASYNC(Logic, SwitchVideoCmdArrive, (int talkId, int userId, VideoType type, const DataBuffer1& data), talkId, userId, type, data)
MARL_VIDEO_ASYNC(Logic, GetVideoInfo, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, UpdateSfuReconnectStatus, (int talkId, VideoType type, SfuChannelReconnectedStatus status), talkId, type, status)
MARL_VIDEO_ASYNC(Logic, NotifyChannelJoin, (int talkId, VideoType type, SfuErrorCode rescode, const DataBuffer& data), talkId, type, rescode, data)
MARL_VIDEO_ASYNC(Logic, NotifyChannelStatus, (int talkId, VideoType type, SfuChannelReconnectedStatus status, SfuErrorCode rescode), talkId, type, status, rescode)
MARL_VIDEO_ASYNC(Logic, NotifyChannelLeft, (int talkId, VideoType type, int reason), talkId, type, reason)
MARL_VIDEO_ASYNC(Logic, NotifySubscribeResponse, (int talkId, VideoType type, SfuErrorCode rescode, int ccid, const DataBuffer& data), talkId, type, rescode, ccid, data)
MARL_VIDEO_ASYNC(Logic, NotifySelfSubscribe, (int talkId, VideoType type, const std::vector<SfuSelfSubscribedInfoUnit>& infoUnits), talkId, type, infoUnits)
MARL_VIDEO_ASYNC(Logic, NotifyBitrateSuggest, (int talkId, VideoType type, const SfuNetworkSuggestInfo& suggestInfo), talkId, type, suggestInfo)
MARL_VIDEO_ASYNC(Logic, NotifyRecvNetStatistics, (int talkId, VideoType type, const SfuNetStatistics& statistics), talkId, type, statistics)
MARL_VIDEO_ASYNC(Logic, NotifySendNetStatistics, (int talkId, VideoType type, const SfuNetStatistics& statistics), talkId, type, statistics)
MARL_VIDEO_ASYNC(Logic, NotifySendReport, (int talkId, VideoType type, const SfuNetSendStatistics& sendStatistics), talkId, type, sendStatistics)
MARL_VIDEO_ASYNC(Logic, NotifyMediaCache, (int talkId, VideoType type, int cacheMs), talkId, type, cacheMs)
MARL_VIDEO_ASYNC_OF(Logic, PushVideoNetData, (void (Video::*)(int, VideoType, const MediaData&, int, long long)), (int talkId, VideoType type, const MediaData& data, int switchParam1, long long switchParam2), talkId, type, data, switchParam1, switchParam2)
MARL_VIDEO_ASYNC(Logic, PushVideoNetSignal, (int talkId, VideoType type, const DataBuffer& signal), talkId, type, signal)
MARL_VIDEO_ASYNC_OF(Logic, PushVideoNetData, (void (Video::*)(int, VideoType, const std::vector<unsigned char>&, NetStreamType)), (int talkId, VideoType type, const std::vector<unsigned char>& data, NetStreamType streamType), talkId, type, data, streamType)
MARL_VIDEO_ASYNC(Logic, NotifyMssAddrReport, (int talkId, VideoType type, const std::string& mssAddr, SfuAttendServerType serverType), talkId, type, mssAddr, serverType)
MARL_VIDEO_ASYNC(Logic, NotifyMediaSync, (int talkId, VideoType type, const std::vector<SfuTimestampInfo>& timestamps), talkId, type, timestamps)
MARL_VIDEO_ASYNC(Logic, GetMediaSync, (int talkId, VideoType type, const std::vector<SfuTimestampInfo>& timestamps, int syncParam1, const std::vector<int>& ids, int syncParam2), talkId, type, timestamps, syncParam1, ids, syncParam2)
MARL_VIDEO_ASYNC(Logic, RequestKeyFrameToPeer, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, RequestKeyFrame, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, RecvVideoStpFrame, (int talkId, VideoType type, const StpFrame& frame), talkId, type, frame)
MARL_VIDEO_ASYNC(Logic, AddInputDeviceId, (int multiTalkId, const std::string& deviceId), multiTalkId, deviceId)
MARL_VIDEO_ASYNC(Logic, SetStreamIdEnable, (bool enable), enable)
MARL_VIDEO_ASYNC(Logic, GetStreamIdEnable, ())
MARL_VIDEO_ASYNC(Logic, StartCameraCapture, (const std::string& deviceId, const CameraInfo& cameraInfo), deviceId, cameraInfo)
MARL_VIDEO_ASYNC(Logic, StopCameraCapture, (const std::string& deviceId), deviceId)
MARL_VIDEO_ASYNC(Logic, StartShareCapture2, (const ShareInfo& shareInfo), shareInfo)
MARL_VIDEO_ASYNC(Logic, StopShareCapture2, ())
MARL_VIDEO_ASYNC(Logic, StartImageCapture, (const std::string& filePath, const ImageInfo& imageInfo), filePath, imageInfo)
MARL_VIDEO_ASYNC(Logic, StopImageCapture, (const std::string& filePath), filePath)
MARL_VIDEO_ASYNC(Logic, SetExcludeWindows, (const std::vector<long long>& excludeWindows), excludeWindows)
MARL_VIDEO_ASYNC(Logic, SetIncludeWindows2, (const std::vector<long long>& includeWindows), includeWindows)
MARL_VIDEO_ASYNC(Logic, StartCameraPreview2, (const std::string& deviceId), deviceId)
MARL_VIDEO_ASYNC(Logic, StopCameraPreview2, (const std::string& deviceId), deviceId)
MARL_VIDEO_ASYNC(Logic, IsCameraCaptureStarted, (const std::string& deviceId), deviceId)
MARL_VIDEO_ASYNC(Logic, IsImageCaptureStarted, (const std::string& filePath), filePath)
MARL_VIDEO_ASYNC(Logic, IsCameraUsed, (const std::string& deviceId), deviceId)
MARL_VIDEO_FAST(PostVideoFrame2, (const std::string& deviceId, const VideoFrame& frame), deviceId, frame)
MARL_VIDEO_ASYNC(Logic, StartCameraStream, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, StopCameraStream, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, StartCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, StopCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, StartShareStream, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, StopShareStream, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, IsShareCaptureStarted, ())
MARL_VIDEO_FAST(PostShareFrame, (const VideoFrame& frame), frame)
MARL_VIDEO_ASYNC(Logic, StartFrameLayoutPreview, (const FrameLayoutInfo& layoutInfo), layoutInfo)
MARL_VIDEO_ASYNC(Logic, StopFrameLayoutPreview, (const FrameLayoutInfo& layoutInfo), layoutInfo)
MARL_VIDEO_ASYNC(Logic, StartFrameLayoutStream, (int talkId, const FrameLayoutInfo& layoutInfo), talkId, layoutInfo)
MARL_VIDEO_ASYNC(Logic, StopFrameLayoutStream, (int talkId, const FrameLayoutInfo& layoutInfo), talkId, layoutInfo)
MARL_VIDEO_ASYNC(Logic, UpdateFrameLayout2, (const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo), oldLayoutInfo, layoutInfo)
MARL_VIDEO_ASYNC(Logic, GetRemoteStreamId, (int talkId, const std::vector<int>& userIds, VideoType videoType), talkId, userIds, videoType)
MARL_VIDEO_ASYNC(Logic, GetPeerStreamId, (int talkId, VideoType videoType), talkId, videoType)
MARL_VIDEO_ASYNC(Logic, GetShareStreamId, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, GetCameraPreviewStreamId, (const std::string& deviceId), deviceId)
MARL_VIDEO_ASYNC(Logic, GetCameraStreamId, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, GetCameraShareStreamId, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, GetImageStreamId, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_ASYNC(Logic, GetFrameLayoutPreviewStreamId, ())
MARL_VIDEO_ASYNC(Logic, GetFrameLayoutStreamId, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, StartImageStream, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_ASYNC(Logic, StopImageStream, (int talkId, const std::string& filePath), talkId, filePath)
MARL_VIDEO_FAST(PostImageFrame, (const std::string& filePath, const VideoFrame& frame), filePath, frame)
MARL_VIDEO_ASYNC(Callback, SetLocalFocusSubscribeItem, (int talkId, const SubscribeItem& subscribe), talkId, subscribe)
MARL_VIDEO_ASYNC(Logic, GetVideoFrame2, (const std::string& streamId, PixelFormat format, long long dataHandle, int width, int height), streamId, format, dataHandle, width, height)
MARL_VIDEO_FAST(PostCursorFrame2, (const CursorFrame& frame), frame)
MARL_VIDEO_ASYNC(Logic, GetVideoCursorFrame2, (const std::string& streamId), streamId)
MARL_VIDEO_ASYNC(Logic, GetVideoCursorHideState2, (const std::string& streamId), streamId)
MARL_VIDEO_ASYNC(Logic, GetLastShareFrame, ())
MARL_VIDEO_ASYNC(Logic, PauseCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, ResumeCameraShare, (int talkId, const std::string& deviceId), talkId, deviceId)
MARL_VIDEO_ASYNC(Logic, GetLastShareStreamId, ())
MARL_VIDEO_ASYNC(Logic, CreateCustomSession, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, ReleaseCustomSession, (int talkId, VideoType type), talkId, type)
MARL_VIDEO_ASYNC(Logic, CreateRecvStream, (int talkId, VideoType type, int ssrc, const CustomStreamInfo& info), talkId, type, ssrc, info)
MARL_VIDEO_ASYNC(Logic, CreateSendStream, (int talkId, VideoType type, int ssrc, const CustomStreamInfo& info), talkId, type, ssrc, info)
MARL_VIDEO_ASYNC(Logic, CreateBypassStream, (int talkId, VideoType type, int ssrc), talkId, type, ssrc)
MARL_VIDEO_ASYNC(Logic, ReleaseRecvStream, (int talkId, VideoType type, int ssrc), talkId, type, ssrc)
MARL_VIDEO_ASYNC(Logic, ReleaseSendStream, (int talkId, VideoType type, int ssrc), talkId, type, ssrc)
MARL_VIDEO_ASYNC(Logic, ReleaseBypassStream, (int talkId, VideoType type, int ssrc), talkId, type, ssrc)
MARL_VIDEO_FAST(PostCustomSessionVideoFrame, (int talkId, VideoType type, int ssrc, const VideoFrame& frame), talkId, type, ssrc, frame)
MARL_VIDEO_ASYNC(Logic, PushCustomSessionVideoNetData, (int talkId, VideoType type, int ssrc, const std::vector<unsigned char>& data, NetStreamType streamType), talkId, type, ssrc, data, streamType)
MARL_VIDEO_ASYNC(Logic, PushCursorNetData, (int version, const std::vector<unsigned char>& data), version, data)
MARL_VIDEO_ASYNC(Logic, PushCustomSessionCursorNetData, (int talkId, int ssrc, int version, const std::vector<unsigned char>& data), talkId, ssrc, version, data)
MARL_VIDEO_ASYNC(Logic, SetCaptureFrameRate, (int talkId, int frameRate), talkId, frameRate)
MARL_VIDEO_ASYNC(Logic, SetSwitchSubscribe, (int talkId, VideoType type, bool enable), talkId, type, enable)
MARL_VIDEO_ASYNC(Logic, GetAvcEncodeList, ())
MARL_VIDEO_ASYNC(Logic, GetAvcDecodeList, ())
MARL_VIDEO_ASYNC(Logic, SetAvcNetworkInfo, (int talkId, VideoType type, const AvcNetworkInfo& info), talkId, type, info)
MARL_VIDEO_FAST(PostRemoteCursorFrame, (int talkId, int ssrc, VideoType type, const CursorFrame& frame), talkId, ssrc, type, frame)

// The mask's bytes lie in the caller's memory, which a caller that stopped
// waiting may free: the task hands the module a mask over its own copy of
// its dataLen bytes, which lives with the callback copy until the answer has
// been given.
void VideoApi::DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight,
                                 const ValueCallback<MaskInfo>& callback) noexcept {
  // Allocating the buffer and copying the callback can both throw, and an exception that left this
  // noexcept function would end the process. The try covers the whole preparation as well as the
  // call, so that such a failure reaches the handler below.
  try {
    // Held through a shared pointer because the closure that owns the buffer may be copied on its
    // way to the task. Copies of the closure then share one vector, and the address stored in
    // copy.data stays right for them all. A vector captured by value would be duplicated with each
    // copy, at a new address that copy.data knows nothing about.
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    // Starts as the caller's mask, so whatever is not overwritten below goes to the module
    // unchanged.
    MaskInfo copy = mask;
    // With a zero address, or a length of zero or less, there is nothing to copy: bytes stays
    // empty and the module gets data and dataLen just as the caller gave them. The test of the
    // sign also protects the cast to std::size_t, which would turn a length of -1 into the largest
    // possible size and send the copy far beyond the mask.
    if (mask.data != 0 && mask.dataLen > 0) {
      // The mask carries its address as an integer, which has to pass through std::intptr_t to
      // become a pointer. The bytes are read during this call and on the caller's thread, so the
      // caller must keep them valid and unchanged until the function returns, but not until the
      // answer comes.
      const auto* first = reinterpret_cast<const unsigned char*>(static_cast<std::intptr_t>(mask.data));
      bytes->assign(first, first + static_cast<std::size_t>(mask.dataLen));
      // Taken after assign, which is what allocates the vector's storage. The vector must not grow
      // or be assigned again from here on, or the address would dangle. For a mask with a dataLen
      // of 4096, bytes holds 4096 elements, data points to the first of them and dataLen is set to
      // 4096 again.
      copy.data = static_cast<long long>(reinterpret_cast<std::intptr_t>(bytes->data()));
      copy.dataLen = static_cast<int>(bytes->size());
    }
    ValueCallback<MaskInfo> owning;
    // Both branches fill owning, because the wrapper has a duty besides the answer: it holds the
    // buffer. The caller's callback may be empty, so it is tested here, once, and not at the time
    // of the answer.
    if (callback) {
      // The body never uses bytes, yet the capture must stay: it keeps the buffer alive for as
      // long as a copy of this closure exists. Without it the last reference would go when this
      // function returns, possibly before the task has read the mask. The callback is captured by
      // value for a like reason, as the caller's reference may be gone by then. Code, message and
      // value are passed on as they come.
      owning = [bytes, callback](int code, const std::string& message, MaskInfo value) {
        callback(code, message, std::move(value));
      };
    } else {
      // A caller without a callback still needs the buffer to outlive this function, and an empty
      // wrapper could hold nothing. This one ignores the answer and exists for its capture.
      owning = [bytes](int, const std::string&, MaskInfo) {};
    }
    // Follows the naming of the asynchronous rows, "video" and "VideoApi::" before the operation's
    // name, so the call is reported like the others. Two arguments must not be put back to the
    // originals: owning stands in for callback because it holds the buffer, and copy for mask
    // because its address leads to that buffer. The options end before the field in which the rows
    // name the task's executor, so that field keeps its default.
    client_api::CallAsync<&Video::DecodePipMaskInfo>(
        {detail::kApiTag, "videoDecodePipMaskInfo", "VideoApi::DecodePipMaskInfo", client_api::AnswerOn::kLogicExecutor,
         false},
        owning, copy, frameWidth, frameHeight);
  } catch (...) {
    // Uses the caller's own callback, since owning and bytes belong to the try block and no longer
    // exist here. std::current_exception passes on what was thrown, for instance std::bad_alloc
    // when the buffer could not be allocated. The names repeat those of the call above, so a
    // failure while preparing appears under the same operation as one in the call itself; change
    // them together.
    client_api::AnswerFrameFailure<client_api::FrameThrow::kReport, MaskInfo>(
        {detail::kApiTag, "videoDecodePipMaskInfo", "VideoApi::DecodePipMaskInfo", client_api::AnswerOn::kLogicExecutor,
         false},
        callback, std::current_exception());
  }
}

namespace {

// Fetches the signal block from the module and registers the observer with
// it; a failure (no module) is reported under `context` and connects nothing.
template <typename Observer, typename Signals>
void Add(const std::weak_ptr<Observer>& observer, Signals& (Video::*block)(),
         void (*registerWith)(Signals&, const std::weak_ptr<Observer>&), const char* context) noexcept {
  // Fetching the module and registering the observer may both fail, and Add is noexcept like the
  // functions that call it. Both steps therefore stand inside the try, and the caller learns of a
  // failure only through the report, as nothing is returned.
  try {
    // The module is fetched anew for each registration and not remembered. An observer that is
    // added while there is no module is not kept for later either: the caller has to add it again
    // once the module exists.
    auto module = base::module::ModuleManager::GetInstance()->Get<Video>(false);
    // Calls the getter that block points to: with &Video::GetSignals this is module->GetSignals().
    // The inner parentheses are needed because a function call binds tighter than the .* operator.
    // Unlike the asynchronous rows, this queues no task: the getter and registerWith run on the
    // calling thread, before Add returns.
    registerWith(((*module).*block)(), observer);
  } catch (...) {
    // Reporting may throw as well, and an exception leaving this handler would break the noexcept
    // promise and call std::terminate. The empty handler drops that second failure: the report may
    // be lost, but the process goes on.
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), context, detail::kApiTag);
    } catch (...) {
    }
  }
}

}  // namespace

void VideoApi::AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept {
  // Observer and Signals are each deduced from two arguments, so the compiler checks that the
  // parts fit: a VideoObserver together with RenderSignalsRegister_AddObserver does not compile.
  // The context text has no such check and must be kept equal to the function's name by hand. The
  // observer is passed as a weak pointer, so keeping it alive is the caller's task.
  Add(observer, &Video::GetSignals, &VideoSignalsRegister_AddObserver, "VideoApi::AddObserver");
}
void VideoApi::RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept {
  // Needs less than adding does: no module is fetched and no signal block is named, so a missing
  // Video module does not stand in the way of a removal. The tag has to stay the API's own
  // kApiTag, the same for the three kinds of observer. Nothing is returned, so the caller is not
  // told whether the observer had been registered.
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveObserver");
}
void VideoApi::AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept {
  // Render signals live in a block of their own, so an object that wants these and the general
  // video signals has to be added through both functions, with a weak pointer of the matching type
  // for each.
  Add(observer, &Video::GetRenderSignals, &RenderSignalsRegister_AddObserver, "VideoApi::AddRenderObserver");
}
void VideoApi::RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept {
  // Shares its helper and tag with the other two removals; the observer's type and the context
  // text are what differ.
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveRenderObserver");
}
void VideoApi::AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept {
  // The third block, with its own getter and register function. A further kind of observer would
  // need the same set: a getter on Video that returns the block by reference, a register function
  // that takes this block and the weak pointer, and a context text.
  Add(observer, &Video::GetDataSignals, &DataSignalsRegister_AddObserver, "VideoApi::AddDataObserver");
}
void VideoApi::RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveDataObserver");
}

}  // namespace marl::video
