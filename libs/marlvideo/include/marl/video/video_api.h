#pragma once

// The video module's client: one static operation per operation of Video.
// An asynchronous operation copies its arguments into a task on the
// framework's logic (or callback) executor and answers through its callback
// (900200 and the value, or the failure's code and text and the value type's
// default); a callback without a target is not called. The observer
// operations connect an observer's events to the module's signal blocks on
// the caller's thread. No operation throws.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/response.h"
#include "marl/video/video.h"
#include "marl/video/video_observer.h"

namespace marl::video {

class __attribute__((visibility("default"))) VideoApi {
 public:
  using Callback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  VideoApi() = delete;

  // The module's operations, in the interface's order. Those returning a
  // Response run on the caller's thread and carry frames: nothing is copied.
  // Records holding byte addresses (MediaData, DataBuffer, DataBuffer1,
  // MediaDataFrame) are copied, not the bytes: the caller keeps those valid
  // until the callback has run.
  static void GetVideoStatsOfUser(int talkId, VideoType type, int userId, const ValueCallback<VideoChannelStats>& callback) noexcept;
  static Response<EmptyData> PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame) noexcept;
  static Response<EmptyData> PostCursorFrame(int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame) noexcept;
  static Response<EmptyData> AddFrameReference(long long frameId, UserSource source) noexcept;
  static Response<EmptyData> ReleaseFrameReference(long long frameId, UserSource source) noexcept;
  // The frame is held by no one: a frame not referenced (AddFrameReference)
  // or posted within 10 to 20 s is freed with the warning
  // "frame {id} allocated and never referenced, freed" (Video::AllocVideoFrame).
  static void AllocVideoFrame(PixelFormat format, int width, int height, const ValueCallback<VideoFrame>& callback) noexcept;
  static void GetSendingResolution(int talkId, VideoType type, const ValueCallback<Resolution>& callback) noexcept;
  static void SetSvcMaxResolution(int maxWidth, int maxHeight, const Callback& callback) noexcept;
  static void Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes, const Callback& callback) noexcept;
  static void GetSubscribeList(int talkId, VideoType type, const ValueCallback<std::vector<SubscribeItem>>& callback) noexcept;
  static void SetSubscribeEnable(int talkId, bool enable, const Callback& callback) noexcept;
  static void IsSubscribeEnable(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec, const Callback& callback) noexcept;
  static void StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec, const Callback& callback) noexcept;
  static void StopVideoCapture(int talkId, const Callback& callback) noexcept;
  static void IsVideoCaptureStart(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void StartCameraPreview(const CaptureSpec& spec, const Callback& callback) noexcept;
  static void StopCameraPreview(const Callback& callback) noexcept;
  static void IsCameraPreviewStart(const ValueCallback<bool>& callback) noexcept;
  static void StartShareCapture(int talkId, const ShareWindow& window, const Callback& callback) noexcept;
  static void StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec, const Callback& callback) noexcept;
  static void SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows, const Callback& callback) noexcept;
  static void StopShareCapture(int talkId, const Callback& callback) noexcept;
  static void IsShareCaptureStart(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index, const Callback& callback) noexcept;
  static void StartCaptureBlur(const Callback& callback) noexcept;
  static void StopCaptureBlur(const Callback& callback) noexcept;
  static Response<long long> GetFrameId() noexcept;
  static void SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe, const Callback& callback) noexcept;
  static void SetCaptureMirrorType(CaptureMirrorType type, const Callback& callback) noexcept;
  static void StartDeliveryStream(int talkId, const Callback& callback) noexcept;
  static void UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate, const Callback& callback) noexcept;
  static void StopDeliveryStream(int talkId, const Callback& callback) noexcept;
  static void SetFaceDetectEnable(bool enable, const std::string& modelDir, const Callback& callback) noexcept;
  static void NotifyCaptureBlurStart(const Callback& callback) noexcept;
  static void NotifyCaptureBlurStop(const Callback& callback) noexcept;
  static void SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows, const Callback& callback) noexcept;
  static void SetNotFilterProcess(int talkId, const std::vector<long long>& process, const Callback& callback) noexcept;
  static void GetEncodeResolution(int talkId, VideoType type, const ValueCallback<Resolution>& callback) noexcept;
  static void StartDump(int talkId, const DumpParams& dumpParams, const Callback& callback) noexcept;
  static void StopDump(int talkId, VideoType type, int userId, const Callback& callback) noexcept;
  static void SetDumpConfig(const DumpConfig& dumpConfig, const Callback& callback) noexcept;
  static void GetDumpConfig(const ValueCallback<DumpConfig>& callback) noexcept;
  static void InitEfxConfig(const std::string& config, const Callback& callback) noexcept;
  static void LocalSetEffectConfig(const std::string& effectName, const std::string& config, const Callback& callback) noexcept;
  static void LocalSetEffectEnable(const std::string& effectName, bool isEnable, const Callback& callback) noexcept;
  static void LocalSetParam(const std::string& effectName, const std::string& param, const Callback& callback) noexcept;
  static void SetEffectConfig(const std::string& effectName, const std::string& config, const Callback& callback) noexcept;
  static void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable, const Callback& callback) noexcept;
  static void IsEffectSupport(const std::string& effectName, const std::string& supportEffect, const ValueCallback<bool>& callback) noexcept;
  static void InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const Callback& callback) noexcept;
  static void InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const Callback& callback) noexcept;
  static void InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config, const Callback& callback) noexcept;
  static void InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param, const Callback& callback) noexcept;
  static void InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const ValueCallback<bool>& callback) noexcept;
  static void CreateAvcSession(int talkId, VideoType type, const VideoStreamInfo& info, const Callback& callback) noexcept;
  static void CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info, const Callback& callback) noexcept;
  static void ReleaseSession(int talkId, VideoType type, const Callback& callback) noexcept;
  static void StartVideoSession(int talkId, MediaDirection direction, const Callback& callback) noexcept;
  static void StopVideoSession(int talkId, const Callback& callback) noexcept;
  static void UpdateVideoSession(int talkId, MediaDirection direction, const Callback& callback) noexcept;
  static void IsVideoSessionStart(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void StartShareSession(int talkId, const ShareConfig& config, const Callback& callback) noexcept;
  static void StopShareSession(int talkId, const Callback& callback) noexcept;
  static void UpdateShareSession(int talkId, const ShareConfig& config, const Callback& callback) noexcept;
  static void IsShareSessionStart(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void GetVideoStats(int talkId, VideoType type, const ValueCallback<VideoStreamStats>& callback) noexcept;
  static void GetVideoSendReport(int talkId, int userId, VideoType type, const ValueCallback<VideoSendMetrics>& callback) noexcept;
  static void GetVideoRecvReport(int talkId, VideoType type, const ValueCallback<VideoRecvMetrics>& callback) noexcept;
  static void GetSvcMaxResolution(const ValueCallback<Resolution>& callback) noexcept;
  static void EnumCameraList(const ValueCallback<std::vector<marl::camera_device::DeviceInfo>>& callback) noexcept;
  static void IsCaptureBlur(const ValueCallback<bool>& callback) noexcept;
  static void GetSignalBarLevel(int talkId, const ValueCallback<int>& callback) noexcept;
  static void GetPrivateCapabilitySetting(const ValueCallback<std::string>& callback) noexcept;
  static void GetMssAddr(int talkId, VideoType type, const ValueCallback<std::string>& callback) noexcept;
  static void GetVideoFramePoolSize(const ValueCallback<int>& callback) noexcept;
  static void GetVideoCursorHideState(int talkId, int userId, const ValueCallback<bool>& callback) noexcept;
  static void GetVideoCursorData(int talkId, int userId, const ValueCallback<CursorData>& callback) noexcept;
  static void GetVideoCursorFrame(int talkId, int userId, const ValueCallback<CursorFrame>& callback) noexcept;
  static void DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight, const ValueCallback<MaskInfo>& callback) noexcept;
  static void DestoryPipMaskInfo(long long gray, const Callback& callback) noexcept;
  static void SetCaptureQualityTimeInterval(int millisecond, const Callback& callback) noexcept;
  static void GetCaptureQuality(const ValueCallback<std::string>& callback) noexcept;
  static void SetRemoteInputState(int talkId, bool state, const Callback& callback) noexcept;
  static void SetUserInfos(int talkId, const std::vector<UserInfo>& userInfos, const Callback& callback) noexcept;
  static void UpdateUserInfos(int talkId, const std::vector<UserInfo>& userInfos, const std::vector<int>& removeUserIds, const Callback& callback) noexcept;
  static void SetShareMode(int talkId, ShareMode mode, const Callback& callback) noexcept;
  static void GetShareMode(int talkId, const ValueCallback<ShareMode>& callback) noexcept;
  static void CreateSession(int talkId, const Callback& callback) noexcept;
  static void DestroySession(int talkId, const Callback& callback) noexcept;
  static Response<EmptyData> SendVideoFrame(int talkId, const VideoFrameProperties& properties, const VideoFrame& frame) noexcept;
  static void AddSessionUser(int talkId, int userId, const VideoCodec& codec, const Callback& callback) noexcept;
  static void RemoveSessionUser(int talkId, int userId, const Callback& callback) noexcept;
  static void DeliverySessionUserData(int talkId, int userId, DataType dataType, const std::vector<unsigned char>& data, const Callback& callback) noexcept;
  static void GetVideoRemoteSignalLevel(int talkId, const ValueCallback<std::vector<UserSignalData>>& callback) noexcept;
  static void SetFaceFocusEnable(bool enable, const Callback& callback) noexcept;
  static void SetCurrentLayout(int talkId, int layout, const Callback& callback) noexcept;
  static void SetAiFaceSetting(int talkId, const AiFaceSetting& setting, const Callback& callback) noexcept;
  static void GetAiFaceSetting(int talkId, const ValueCallback<AiFaceSetting>& callback) noexcept;
  static void SetLocalPlayVideoInfo(int talkId, const std::vector<LocalPlayVideo>& localPlayVideos, const Callback& callback) noexcept;
  static void SetCurrentUserInfo(int talkId, const UserInfo& userInfo, const Callback& callback) noexcept;
  static void GetVideoFrame(int talkId, VideoType type, int userId, PixelFormat format, long long dataHandle, int width, int height, const ValueCallback<bool>& callback) noexcept;
  static void SetInteractCooperationMode(int talkId, InteractCooperationMode mode, const Callback& callback) noexcept;
  static void AddMultiStreamTalkId(int mainTalkId, int multiTalkId, const Callback& callback) noexcept;
  static void RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId, const Callback& callback) noexcept;
  static void GetFirstFrameTimeInfo(int talkId, VideoType type, const ValueCallback<std::vector<SfuFirstFrameCost>>& callback) noexcept;
  static void GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel, const ValueCallback<int>& callback) noexcept;
  static void GetRealSubscribeScore(int talkId, const ValueCallback<int>& callback) noexcept;
  static void GetDownBandwidthInfo(int talkId, const ValueCallback<DownBandwidthInfo>& callback) noexcept;
  static void SwitchSubscribe(int talkId, VideoType type, const std::vector<SwitchSubscribeItem>& add, const std::vector<int>& remove, const Callback& callback) noexcept;
  static void SwitchVideoFrameArrive(int talkId, int userId, VideoType type, const MediaDataFrame& frame, const Callback& callback) noexcept;
  static void SwitchCmdSubscribe(int talkId, VideoType type, const std::vector<int>& add, const std::vector<int>& remove, const Callback& callback) noexcept;
  static void SwitchVideoCmdArrive(int talkId, int userId, VideoType type, const DataBuffer1& data, const Callback& callback) noexcept;
  static void GetVideoInfo(int talkId, VideoType type, const ValueCallback<VideoSessionInfo>& callback) noexcept;
  static void UpdateSfuReconnectStatus(int talkId, VideoType type, SfuChannelReconnectedStatus status, const Callback& callback) noexcept;
  static void NotifyChannelJoin(int talkId, VideoType type, SfuErrorCode rescode, const DataBuffer& data, const Callback& callback) noexcept;
  static void NotifyChannelStatus(int talkId, VideoType type, SfuChannelReconnectedStatus status, SfuErrorCode rescode, const Callback& callback) noexcept;
  static void NotifyChannelLeft(int talkId, VideoType type, int reason, const Callback& callback) noexcept;
  static void NotifySubscribeResponse(int talkId, VideoType type, SfuErrorCode rescode, int ccid, const DataBuffer& data, const Callback& callback) noexcept;
  static void NotifySelfSubscribe(int talkId, VideoType type, const std::vector<SfuSelfSubscribedInfoUnit>& infoUnits, const Callback& callback) noexcept;
  static void NotifyBitrateSuggest(int talkId, VideoType type, const SfuNetworkSuggestInfo& suggestInfo, const Callback& callback) noexcept;
  static void NotifyRecvNetStatistics(int talkId, VideoType type, const SfuNetStatistics& statistics, const Callback& callback) noexcept;
  static void NotifySendNetStatistics(int talkId, VideoType type, const SfuNetStatistics& statistics, const Callback& callback) noexcept;
  static void NotifySendReport(int talkId, VideoType type, const SfuNetSendStatistics& sendStatistics, const Callback& callback) noexcept;
  static void NotifyMediaCache(int talkId, VideoType type, int cacheMs, const Callback& callback) noexcept;
  static void PushVideoNetData(int talkId, VideoType type, const MediaData& data, int switchParam1, long long switchParam2, const Callback& callback) noexcept;
  static void PushVideoNetSignal(int talkId, VideoType type, const DataBuffer& signal, const Callback& callback) noexcept;
  static void PushVideoNetData(int talkId, VideoType type, const std::vector<unsigned char>& data, NetStreamType streamType, const Callback& callback) noexcept;
  static void NotifyMssAddrReport(int talkId, VideoType type, const std::string& mssAddr, SfuAttendServerType serverType, const Callback& callback) noexcept;
  static void NotifyMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>& timestamps, const Callback& callback) noexcept;
  static void GetMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>& timestamps, int syncParam1, const std::vector<int>& ids, int syncParam2, const ValueCallback<SfuTimestampInfoResult>& callback) noexcept;
  static void RequestKeyFrameToPeer(int talkId, VideoType type, const Callback& callback) noexcept;
  static void RequestKeyFrame(int talkId, VideoType type, const Callback& callback) noexcept;
  static void RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame, const Callback& callback) noexcept;
  static void AddInputDeviceId(int multiTalkId, const std::string& deviceId, const Callback& callback) noexcept;
  static void SetStreamIdEnable(bool enable, const Callback& callback) noexcept;
  static void GetStreamIdEnable(const ValueCallback<bool>& callback) noexcept;
  static void StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo, const Callback& callback) noexcept;
  static void StopCameraCapture(const std::string& deviceId, const Callback& callback) noexcept;
  static void StartShareCapture2(const ShareInfo& shareInfo, const Callback& callback) noexcept;
  static void StopShareCapture2(const Callback& callback) noexcept;
  static void StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo, const Callback& callback) noexcept;
  static void StopImageCapture(const std::string& filePath, const Callback& callback) noexcept;
  static void SetExcludeWindows(const std::vector<long long>& excludeWindows, const Callback& callback) noexcept;
  static void SetIncludeWindows2(const std::vector<long long>& includeWindows, const Callback& callback) noexcept;
  static void StartCameraPreview2(const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void StopCameraPreview2(const std::string& deviceId, const Callback& callback) noexcept;
  static void IsCameraCaptureStarted(const std::string& deviceId, const ValueCallback<bool>& callback) noexcept;
  static void IsImageCaptureStarted(const std::string& filePath, const ValueCallback<bool>& callback) noexcept;
  static void IsCameraUsed(const std::string& deviceId, const ValueCallback<bool>& callback) noexcept;
  static Response<EmptyData> PostVideoFrame2(const std::string& deviceId, const VideoFrame& frame) noexcept;
  static void StartCameraStream(int talkId, const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void StopCameraStream(int talkId, const std::string& deviceId, const Callback& callback) noexcept;
  static void StartCameraShare(int talkId, const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void StopCameraShare(int talkId, const std::string& deviceId, const Callback& callback) noexcept;
  static void StartShareStream(int talkId, const ValueCallback<std::string>& callback) noexcept;
  static void StopShareStream(int talkId, const Callback& callback) noexcept;
  static void IsShareCaptureStarted(const ValueCallback<bool>& callback) noexcept;
  static Response<EmptyData> PostShareFrame(const VideoFrame& frame) noexcept;
  static void StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo, const ValueCallback<std::string>& callback) noexcept;
  static void StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo, const Callback& callback) noexcept;
  static void StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo, const ValueCallback<std::string>& callback) noexcept;
  static void StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo, const Callback& callback) noexcept;
  static void UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo, const Callback& callback) noexcept;
  static void GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType, const ValueCallback<std::vector<std::string>>& callback) noexcept;
  static void GetPeerStreamId(int talkId, VideoType videoType, const ValueCallback<std::string>& callback) noexcept;
  static void GetShareStreamId(int talkId, const ValueCallback<std::string>& callback) noexcept;
  static void GetCameraPreviewStreamId(const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void GetCameraStreamId(int talkId, const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void GetCameraShareStreamId(int talkId, const std::string& deviceId, const ValueCallback<std::string>& callback) noexcept;
  static void GetImageStreamId(int talkId, const std::string& filePath, const ValueCallback<std::string>& callback) noexcept;
  static void GetFrameLayoutPreviewStreamId(const ValueCallback<std::string>& callback) noexcept;
  static void GetFrameLayoutStreamId(int talkId, const ValueCallback<std::string>& callback) noexcept;
  static void StartImageStream(int talkId, const std::string& filePath, const ValueCallback<std::string>& callback) noexcept;
  static void StopImageStream(int talkId, const std::string& filePath, const Callback& callback) noexcept;
  static Response<EmptyData> PostImageFrame(const std::string& filePath, const VideoFrame& frame) noexcept;
  static void SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe, const Callback& callback) noexcept;
  static void GetVideoFrame2(const std::string& streamId, PixelFormat format, long long dataHandle, int width, int height, const ValueCallback<bool>& callback) noexcept;
  static Response<EmptyData> PostCursorFrame2(const CursorFrame& frame) noexcept;
  static void GetVideoCursorFrame2(const std::string& streamId, const ValueCallback<CursorFrame>& callback) noexcept;
  static void GetVideoCursorHideState2(const std::string& streamId, const ValueCallback<bool>& callback) noexcept;
  static void GetLastShareFrame(const ValueCallback<VideoFrame>& callback) noexcept;
  static void PauseCameraShare(int talkId, const std::string& deviceId, const Callback& callback) noexcept;
  static void ResumeCameraShare(int talkId, const std::string& deviceId, const Callback& callback) noexcept;
  static void GetLastShareStreamId(const ValueCallback<std::string>& callback) noexcept;
  static void CreateCustomSession(int talkId, VideoType type, const Callback& callback) noexcept;
  static void ReleaseCustomSession(int talkId, VideoType type, const Callback& callback) noexcept;
  static void CreateRecvStream(int talkId, VideoType type, int ssrc, const CustomStreamInfo& info, const ValueCallback<std::string>& callback) noexcept;
  static void CreateSendStream(int talkId, VideoType type, int ssrc, const CustomStreamInfo& info, const ValueCallback<std::string>& callback) noexcept;
  static void CreateBypassStream(int talkId, VideoType type, int ssrc, const ValueCallback<std::string>& callback) noexcept;
  static void ReleaseRecvStream(int talkId, VideoType type, int ssrc, const Callback& callback) noexcept;
  static void ReleaseSendStream(int talkId, VideoType type, int ssrc, const Callback& callback) noexcept;
  static void ReleaseBypassStream(int talkId, VideoType type, int ssrc, const Callback& callback) noexcept;
  static Response<EmptyData> PostCustomSessionVideoFrame(int talkId, VideoType type, int ssrc, const VideoFrame& frame) noexcept;
  static void PushCustomSessionVideoNetData(int talkId, VideoType type, int ssrc, const std::vector<unsigned char>& data, NetStreamType streamType, const Callback& callback) noexcept;
  static void PushCursorNetData(int version, const std::vector<unsigned char>& data, const Callback& callback) noexcept;
  static void PushCustomSessionCursorNetData(int talkId, int ssrc, int version, const std::vector<unsigned char>& data, const Callback& callback) noexcept;
  static void SetCaptureFrameRate(int talkId, int frameRate, const Callback& callback) noexcept;
  static void SetSwitchSubscribe(int talkId, VideoType type, bool enable, const Callback& callback) noexcept;
  static void GetAvcEncodeList(const ValueCallback<std::vector<VideoCodec>>& callback) noexcept;
  static void GetAvcDecodeList(const ValueCallback<std::vector<VideoCodec>>& callback) noexcept;
  static void SetAvcNetworkInfo(int talkId, VideoType type, const AvcNetworkInfo& info, const Callback& callback) noexcept;
  static Response<EmptyData> PostRemoteCursorFrame(int talkId, int ssrc, VideoType type, const CursorFrame& frame) noexcept;

  static void AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept;
  static void AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
  static void RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept;
  static void AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
  static void RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept;
};

// Connect one observer to the members of a signal block (nothing for an
// expired observer); the connections are filed under the observer's address.
__attribute__((visibility("default"))) void VideoSignalsRegister_AddObserver(
    VideoSignals& signals, const std::weak_ptr<VideoObserver>& observer);
__attribute__((visibility("default"))) void RenderSignalsRegister_AddObserver(
    RenderSignals& signals, const std::weak_ptr<RenderObserver>& observer);
__attribute__((visibility("default"))) void DataSignalsRegister_AddObserver(
    DataSignals& signals, const std::weak_ptr<DataObserver>& observer);

}  // namespace marl::video
