/*
 * Gives callers plain functions for driving capture, sessions, subscriptions, effects and frames
 * through VideoApi. The return type shows how a function behaves: one returning a Response blocks
 * the calling thread until it has an answer or gives up, while a void one with a callback has only
 * passed the work on when it returns. Many calls name their target by talkId; others use a device
 * id, a file path or a stream id. Mixing the two kinds needs care with order, because a waiting
 * query made after a forwarded command may be answered before that command's callback has run.
 */
#pragma once

// The video module's operations as synchronous functions: each runs the
// VideoApi operation of the same name and waits for its answer, at most the
// bounded limit (5 s, then 902007 "Sync call timeout") or without limit.
// Called on a framework executor thread a waiting function answers 900400 at
// once. A forwarding function runs the VideoApi operation with the caller's
// callback and returns. The observer functions hand the observer on.
// Nothing throws.

#include <chrono>
#include <memory>
#include <vector>

#include "marl/response.h"
#include "marl/video/video.h"
#include "marl/video/video_api.h"
#include "marl/video/video_observer.h"

// Exports a declaration, which a build with hidden visibility needs so that callers outside the
// library can link. The macro is undefined at the end of the header to keep it out of including
// files, so a declaration that uses it has to stand above that #undef.
#define MARL_VIDEO_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::video {

// A weak_ptr does not keep the observer alive, so the caller holds a shared_ptr for as long as it
// wants notifications. A temporary from std::make_shared passed straight in can be gone when the
// statement ends. The void result reports no failure.
MARL_VIDEO_SYNC_EXPORT void AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
// Call this while a shared_ptr still holds the observer, since an expired weak_ptr can no longer
// be locked to reach the object. The three observer kinds have separate pairs of functions, so
// remove an observer with the partner of the function that added it.
MARL_VIDEO_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
MARL_VIDEO_SYNC_EXPORT void RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;

// The waiting functions (Response over the operation's value; bounded unless
// marked) and the forwarding functions (the VideoApi method's own arguments
// and result).
MARL_VIDEO_SYNC_EXPORT Response<VideoChannelStats> GetVideoStatsOfUser(int talkId, VideoType type, int userId) noexcept;  // unbounded
// Unreferenced frames are freed after 10 to 20 s (Video::AllocVideoFrame).
MARL_VIDEO_SYNC_EXPORT Response<VideoFrame> AllocVideoFrame(PixelFormat format, int width, int height) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<Resolution> GetSendingResolution(int talkId, VideoType type) noexcept;
// Width comes first. Both are ints, so 720, 1280 compiles just as well as 1280, 720.
// GetSvcMaxResolution answers a Resolution instead of two numbers.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetSvcMaxResolution(int maxWidth, int maxHeight) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::vector<SubscribeItem>> GetSubscribeList(int talkId, VideoType type) noexcept;
// No timeout ends this wait, and SetSyncCallLimit does not reach it: if the answer stays out, the
// calling thread stays here. Keep the unbounded calls off threads that must stay responsive, such
// as one that serves a user interface.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetSubscribeEnable(int talkId, bool enable) noexcept;  // unbounded
// The bool counts only if the response reports success. A call that ended with 902007 or 900400
// has learned nothing about the state, so do not read it as false.
MARL_VIDEO_SYNC_EXPORT Response<bool> IsSubscribeEnable(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopVideoCapture(int talkId) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<bool> IsVideoCaptureStart(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartCameraPreview(const CaptureSpec& spec) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopCameraPreview() noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<bool> IsCameraPreviewStart() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartShareCapture(int talkId, const ShareWindow& window) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) noexcept;  // unbounded
// A vector of int does not convert to this parameter, so collect the ids as long long from the
// start. This form belongs to a talkId and waits without limit; SetIncludeWindows2 takes no talkId
// and is bounded.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopShareCapture(int talkId) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<bool> IsShareCaptureStart(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetCaptureMirrorType(CaptureMirrorType type) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartDeliveryStream(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopDeliveryStream(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetFaceDetectEnable(bool enable, const std::string& modelDir) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetNotFilterProcess(int talkId, const std::vector<long long>& process) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<Resolution> GetEncodeResolution(int talkId, VideoType type) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<DumpConfig> GetDumpConfig() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsEffectSupport(const std::string& effectName, const std::string& supportEffect) noexcept;
// Waits for its answer, whereas InstanceStartEffect and InstanceStopEffect only forward. Asked
// straight after a start, it may answer before the start has finished, so ask once the start's
// callback has run. groupName comes before effectName, and the compiler cannot notice if the two
// strings are swapped.
MARL_VIDEO_SYNC_EXPORT Response<bool> InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsVideoSessionStart(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsShareSessionStart(int talkId) noexcept;
// Blocks once per frame. At 30 frames a second, a call that uses up the 5 s limit holds its thread
// for 150 frame intervals, so a producer loop has to cope with falling behind. It cannot be fed
// from an executor thread, where it answers 900400.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostCursorFrame(int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame) noexcept;
// A frame nobody references may be freed as early as 10 s on, so a holder that needs it longer has
// to take its reference before then. Check the response: after 902007 the caller cannot count on
// the reference being in place.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> AddFrameReference(long long frameId, UserSource source) noexcept;
// Pass the frameId and source that were given to AddFrameReference. While a reference is left
// unreleased, the frame does not count as unreferenced and that timed freeing does not apply to
// it.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> ReleaseFrameReference(long long frameId, UserSource source) noexcept;
// Carries additions and removals in one call: full items to subscribe, plain ints to unsubscribe.
// Neither vector has a default, so pass an empty one for the side that does not change.
MARL_VIDEO_SYNC_EXPORT void Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StartCaptureBlur(const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StopCaptureBlur(const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<long long> GetFrameId() noexcept;
MARL_VIDEO_SYNC_EXPORT void SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void NotifyCaptureBlurStart(const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void NotifyCaptureBlurStop(const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StartDump(int talkId, const DumpParams& dumpParams, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StopDump(int talkId, VideoType type, int userId, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void SetDumpConfig(const DumpConfig& dumpConfig, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void InitEfxConfig(const std::string& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void LocalSetEffectConfig(const std::string& effectName, const std::string& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void LocalSetEffectEnable(const std::string& effectName, bool isEnable, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void LocalSetParam(const std::string& effectName, const std::string& param, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void SetEffectConfig(const std::string& effectName, const std::string& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param, const VideoApi::Callback& callback) noexcept;
// Returning means that the request was passed on, not that a session exists; the outcome reaches
// only the callback. A step that depends on the session belongs after that callback. If the
// callback runs on an executor thread, continue with forwarding functions there, because a waiting
// one would answer 900400.
MARL_VIDEO_SYNC_EXPORT void CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void ReleaseSession(int talkId, VideoType type, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StartVideoSession(int talkId, MediaDirection direction, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StopVideoSession(int talkId, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void UpdateVideoSession(int talkId, MediaDirection direction, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StartShareSession(int talkId, const ShareConfig& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void StopShareSession(int talkId, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void UpdateShareSession(int talkId, const ShareConfig& config, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<Resolution> GetSvcMaxResolution() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsCaptureBlur() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetPrivateCapabilitySetting() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetMssAddr(int talkId, VideoType type) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<int> GetVideoFramePoolSize() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> GetVideoCursorHideState(int talkId, int userId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<CursorData> GetVideoCursorData(int talkId, int userId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<CursorFrame> GetVideoCursorFrame(int talkId, int userId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<MaskInfo> DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight) noexcept;
// Takes a bare long long, the type that frame ids and window ids have too, so the compiler cannot
// catch a value of the wrong kind.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> DestoryPipMaskInfo(long long gray) noexcept;
// The interval is a plain int in milliseconds: 2 s is passed as 2000. A std::chrono duration does
// not convert to it without count().
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetCaptureQualityTimeInterval(int millisecond) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetCaptureQuality() noexcept;
// Both ids are ints, so exchanging them compiles. RemoveMultiStreamTalkId takes them in the same
// order.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> AddMultiStreamTalkId(int mainTalkId, int multiTalkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<int> GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<int> GetRealSubscribeScore(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<DownBandwidthInfo> GetDownBandwidthInfo(int talkId) noexcept;
// The last function in the list that waits without limit. Called from a receive loop, it stops the
// whole loop if one answer stays out.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame) noexcept;  // unbounded
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> AddInputDeviceId(int multiTalkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetStreamIdEnable(bool enable) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> GetStreamIdEnable() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<CursorFrame> GetVideoCursorFrame2(const std::string& streamId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> GetVideoCursorHideState2(const std::string& streamId) noexcept;
// Bounded, unlike StartVideoCaptureWithCamera. A timeout says that no answer came within the
// limit, not that the camera stayed off, so ask IsCameraCaptureStarted before trying again.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopCameraCapture(const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartShareCapture2(const ShareInfo& shareInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopShareCapture2() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopImageCapture(const std::string& filePath) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetExcludeWindows(const std::vector<long long>& excludeWindows) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SetIncludeWindows2(const std::vector<long long>& includeWindows) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartCameraPreview2(const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopCameraPreview2(const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsCameraCaptureStarted(const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsImageCaptureStarted(const std::string& filePath) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsCameraUsed(const std::string& deviceId) noexcept;
// The string it answers is not what stops the stream: StopCameraStream takes the talkId and
// deviceId again. Preview, stream and share of a camera have separate start, stop and getter
// functions, so a share is ended with StopCameraShare, not with StopCameraStream.
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartCameraStream(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopCameraStream(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartCameraShare(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopCameraShare(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartShareStream(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopShareStream(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<bool> IsShareCaptureStarted() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) noexcept;
// Takes a whole layout again, so the caller has to keep the FrameLayoutInfo after starting the
// preview.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) noexcept;
// The old layout comes first, the new one second. They have the same type, so a swapped call
// compiles and asks for the change in reverse.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> StartImageStream(int talkId, const std::string& filePath) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> StopImageStream(int talkId, const std::string& filePath) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PauseCameraShare(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> ResumeCameraShare(int talkId, const std::string& deviceId) noexcept;
// Several users go in and several strings come out, with no user id beside a string. Compare the
// sizes before pairing by index: for userIds {7, 9} a single string does not tell whose it is.
MARL_VIDEO_SYNC_EXPORT Response<std::vector<std::string>> GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetPeerStreamId(int talkId, VideoType videoType) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetShareStreamId(int talkId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetCameraPreviewStreamId(const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetCameraStreamId(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetCameraShareStreamId(int talkId, const std::string& deviceId) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetImageStreamId(int talkId, const std::string& filePath) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetFrameLayoutPreviewStreamId() noexcept;
MARL_VIDEO_SYNC_EXPORT Response<std::string> GetFrameLayoutStreamId(int talkId) noexcept;
// Forwards, while GetVideoStatsOfUser waits, so the 900400 rule for executor threads does not
// apply to it. The statistics arrive only through the callback.
MARL_VIDEO_SYNC_EXPORT void GetVideoStats(int talkId, VideoType type, const VideoApi::ValueCallback<VideoStreamStats>& callback) noexcept;
// talkId and userId are neighbouring ints, so a swap compiles. In GetVideoStatsOfUser the type
// stands between them.
MARL_VIDEO_SYNC_EXPORT void GetVideoSendReport(int talkId, int userId, VideoType type, const VideoApi::ValueCallback<VideoSendMetrics>& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void GetVideoRecvReport(int talkId, VideoType type, const VideoApi::ValueCallback<VideoRecvMetrics>& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void EnumCameraList(const VideoApi::ValueCallback<std::vector<marl::camera_device::DeviceInfo>>& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT void GetSignalBarLevel(int talkId, const VideoApi::ValueCallback<int>& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> SendVideoFrame(int talkId, const VideoFrameProperties& properties, const VideoFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostVideoFrame2(const std::string& deviceId, const VideoFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostShareFrame(const VideoFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostImageFrame(const std::string& filePath, const VideoFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT void SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe, const VideoApi::Callback& callback) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostCursorFrame2(const CursorFrame& frame) noexcept;
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostCustomSessionVideoFrame(int talkId, VideoType type, int ssrc, const VideoFrame& frame) noexcept;
// ssrc comes before type here but after it in PostCustomSessionVideoFrame. An int does not convert
// to an enum by itself, so arguments copied in the other call's order fail to compile rather than
// reach the wrong target.
MARL_VIDEO_SYNC_EXPORT Response<EmptyData> PostRemoteCursorFrame(int talkId, int ssrc, VideoType type, const CursorFrame& frame) noexcept;

namespace detail {
// Test hook: the limit of the bounded functions (zero or less: 5 s).
MARL_VIDEO_SYNC_EXPORT void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept;
}  // namespace detail

}  // namespace marl::video

#undef MARL_VIDEO_SYNC_EXPORT
