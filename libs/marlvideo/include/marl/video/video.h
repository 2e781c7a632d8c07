#pragma once

// The video module's interface. Other libraries call its operations by their
// virtual slot, so the order and the argument and result types below are a
// contract between deliverables: a new operation is appended at the end, none
// is moved. Slots: the destructors, OnStart, OnResume, OnPause, OnStop (the
// module base), then the three signal getters, then the operations in
// declaration order.
//
// Operations arrive concurrently: the client API runs them as tasks of the
// framework's logic executor, except the operations marked direct, which it
// calls on the caller's own thread (frames and frame references are posted from
// capture and render threads); other libraries call them on their own
// executors. A failure leaves an operation as MarlException with a code and a
// text.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/camera_device/device_info.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_signals.h"
#include "marl/video/video_stats_types.h"

namespace marl::video {

class __attribute__((visibility("default"))) Video : public marl::base::module::Module {
 public:
  // The module's signal blocks; each reference stays valid while the module
  // lives and is the same for every call. No work, no failure.
  virtual VideoSignals& GetSignals() = 0;
  virtual RenderSignals& GetRenderSignals() = 0;
  virtual DataSignals& GetDataSignals() = 0;

  // Statistics, frame access and subscriptions. Frame references are counted per
  // frame id and holder (UserSource); a pooled frame goes back to where its memory
  // came from when its last reference is released.
  virtual VideoChannelStats GetVideoStatsOfUser(int talkId, VideoType type, int userId) = 0;
  virtual void PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame) = 0;  // direct
  virtual void PostCursorFrame(int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame) = 0;  // direct
  virtual void AddFrameReference(long long frameId, UserSource source) = 0;  // direct
  virtual void ReleaseFrameReference(long long frameId, UserSource source) = 0;  // direct
  // A frame of pool memory for the caller to fill and post. It is held by no
  // one: take a reference (AddFrameReference) or post it soon. A frame still
  // unreferenced at two consecutive runs of the module's 10-second
  // housekeeping (so after 10 to 20 s) is freed with the warning
  // "frame {id} allocated and never referenced, freed"; its memory must not
  // be used after that.
  virtual VideoFrame AllocVideoFrame(PixelFormat format, int width, int height) = 0;
  virtual Resolution GetSendingResolution(int talkId, VideoType type) = 0;
  virtual void SetSvcMaxResolution(int maxWidth, int maxHeight) = 0;
  virtual void Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes) = 0;
  virtual std::vector<SubscribeItem> GetSubscribeList(int talkId, VideoType type) = 0;
  virtual void SetSubscribeEnable(int talkId, bool enable) = 0;
  virtual bool IsSubscribeEnable(int talkId) = 0;

  // First-generation capture and filters, addressed by talk id.
  virtual void StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec) = 0;
  virtual void StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) = 0;
  virtual void StopVideoCapture(int talkId) = 0;
  virtual bool IsVideoCaptureStart(int talkId) = 0;
  virtual void StartCameraPreview(const CaptureSpec& spec) = 0;
  virtual void StopCameraPreview() = 0;
  virtual bool IsCameraPreviewStart() = 0;
  virtual void StartShareCapture(int talkId, const ShareWindow& window) = 0;
  virtual void StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) = 0;
  virtual void SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) = 0;
  virtual void StopShareCapture(int talkId) = 0;
  virtual bool IsShareCaptureStart(int talkId) = 0;
  virtual void CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index) = 0;
  virtual void StartCaptureBlur() = 0;
  virtual void StopCaptureBlur() = 0;
  virtual long long GetFrameId() = 0;  // direct
  virtual void SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe) = 0;
  virtual void SetCaptureMirrorType(CaptureMirrorType type) = 0;
  virtual void StartDeliveryStream(int talkId) = 0;
  virtual void UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) = 0;
  virtual void StopDeliveryStream(int talkId) = 0;
  virtual void SetFaceDetectEnable(bool enable, const std::string& modelDir) = 0;
  virtual void NotifyCaptureBlurStart() = 0;
  virtual void NotifyCaptureBlurStop() = 0;
  virtual void SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows) = 0;
  virtual void SetNotFilterProcess(int talkId, const std::vector<long long>& process) = 0;
  virtual Resolution GetEncodeResolution(int talkId, VideoType type) = 0;

  // Dumps of raw pictures and encoded streams.
  virtual void StartDump(int talkId, const DumpParams& dumpParams) = 0;
  virtual void StopDump(int talkId, VideoType type, int userId) = 0;
  virtual void SetDumpConfig(const DumpConfig& dumpConfig) = 0;
  virtual DumpConfig GetDumpConfig() = 0;

  // Effect configuration, forwarded to the effect framework.
  virtual void InitEfxConfig(const std::string& config) = 0;
  virtual void LocalSetEffectConfig(const std::string& effectName, const std::string& config) = 0;
  virtual void LocalSetEffectEnable(const std::string& effectName, bool isEnable) = 0;
  virtual void LocalSetParam(const std::string& effectName, const std::string& param) = 0;
  virtual void SetEffectConfig(const std::string& effectName, const std::string& config) = 0;
  virtual void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable) = 0;
  virtual bool IsEffectSupport(const std::string& effectName, const std::string& supportEffect) = 0;
  virtual void InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) = 0;
  virtual void InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) = 0;
  virtual void InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config) = 0;
  virtual void InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param) = 0;
  virtual bool InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName) = 0;

  // Session life, statistics and reports. A talk has at most one session per
  // VideoType; an operation on a missing session throws MarlException 902802
  // "mediaSessionNotExist".
  virtual void CreateAvcSession(int talkId, VideoType type, const VideoStreamInfo& info) = 0;
  virtual void CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info) = 0;
  virtual void ReleaseSession(int talkId, VideoType type) = 0;
  virtual void StartVideoSession(int talkId, MediaDirection direction) = 0;
  virtual void StopVideoSession(int talkId) = 0;
  virtual void UpdateVideoSession(int talkId, MediaDirection direction) = 0;
  virtual bool IsVideoSessionStart(int talkId) = 0;
  virtual void StartShareSession(int talkId, const ShareConfig& config) = 0;
  virtual void StopShareSession(int talkId) = 0;
  virtual void UpdateShareSession(int talkId, const ShareConfig& config) = 0;
  virtual bool IsShareSessionStart(int talkId) = 0;
  virtual VideoStreamStats GetVideoStats(int talkId, VideoType type) = 0;
  virtual VideoSendMetrics GetVideoSendReport(int talkId, int userId, VideoType type) = 0;
  virtual VideoRecvMetrics GetVideoRecvReport(int talkId, VideoType type) = 0;
  virtual Resolution GetSvcMaxResolution() = 0;

  // Cameras, capture state, cursor, mask, capture quality and remote input.
  virtual std::vector<marl::camera_device::DeviceInfo> EnumCameraList() = 0;
  virtual bool IsCaptureBlur() = 0;
  virtual int GetSignalBarLevel(int talkId) = 0;
  virtual std::string GetPrivateCapabilitySetting() = 0;
  virtual std::string GetMssAddr(int talkId, VideoType type) = 0;
  virtual int GetVideoFramePoolSize() = 0;
  virtual bool GetVideoCursorHideState(int talkId, int userId) = 0;
  virtual CursorData GetVideoCursorData(int talkId, int userId) = 0;
  virtual CursorFrame GetVideoCursorFrame(int talkId, int userId) = 0;
  virtual MaskInfo DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight) = 0;
  virtual void DestoryPipMaskInfo(long long gray) = 0;
  virtual void SetCaptureQualityTimeInterval(int millisecond) = 0;
  virtual std::string GetCaptureQuality() = 0;
  virtual void SetRemoteInputState(int talkId, bool state) = 0;

  // User information, session users, layout and AI settings.
  virtual void SetUserInfos(int talkId, const std::vector<UserInfo>& userInfos) = 0;
  virtual void UpdateUserInfos(int talkId, const std::vector<UserInfo>& userInfos, const std::vector<int>& removedUserIds) = 0;
  virtual void SetShareMode(int talkId, ShareMode mode) = 0;
  virtual ShareMode GetShareMode(int talkId) = 0;
  virtual void CreateSession(int talkId) = 0;
  virtual void DestroySession(int talkId) = 0;
  virtual void SendVideoFrame(int talkId, const VideoFrameProperties& properties, const VideoFrame& frame) = 0;  // direct
  virtual void AddSessionUser(int talkId, int userId, const VideoCodec& codec) = 0;
  virtual void RemoveSessionUser(int talkId, int userId) = 0;
  virtual void DeliverySessionUserData(int talkId, int userId, DataType dataType, const std::vector<unsigned char>& data) = 0;
  virtual std::vector<UserSignalData> GetVideoRemoteSignalLevel(int talkId) = 0;
  virtual void SetFaceFocusEnable(bool enable) = 0;
  virtual void SetCurrentLayout(int talkId, int layout) = 0;
  virtual void SetAiFaceSetting(int talkId, const AiFaceSetting& setting) = 0;
  virtual AiFaceSetting GetAiFaceSetting(int talkId) = 0;
  virtual void SetLocalPlayVideoInfo(int talkId, const std::vector<LocalPlayVideo>& videos) = 0;
  virtual void SetCurrentUserInfo(int talkId, const UserInfo& userInfo) = 0;
  virtual bool GetVideoFrame(int talkId, VideoType type, int userId, PixelFormat format, long long destination, int width, int height) = 0;
  virtual void SetInteractCooperationMode(int talkId, InteractCooperationMode mode) = 0;

  // Multi-stream talks, subscription scores, switching, SFU notifications,
  // network data, key frames and stream-id mode. The two PushVideoNetData
  // overloads keep their places, PushVideoNetSignal between them.
  virtual void AddMultiStreamTalkId(int mainTalkId, int multiTalkId) = 0;
  virtual void RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) = 0;
  virtual std::vector<SfuFirstFrameCost> GetFirstFrameTimeInfo(int talkId, VideoType type) = 0;
  virtual int GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel) = 0;
  virtual int GetRealSubscribeScore(int talkId) = 0;
  virtual DownBandwidthInfo GetDownBandwidthInfo(int talkId) = 0;
  virtual void SwitchSubscribe(int talkId, VideoType type, const std::vector<SwitchSubscribeItem>& items, const std::vector<int>& removedUserIds) = 0;
  virtual void SwitchVideoFrameArrive(int talkId, int userId, VideoType type, const MediaDataFrame& frame) = 0;
  virtual void SwitchCmdSubscribe(int talkId, VideoType type, const std::vector<int>& addedUserIds, const std::vector<int>& removedUserIds) = 0;
  virtual void SwitchVideoCmdArrive(int talkId, int userId, VideoType type, const DataBuffer1& buffer) = 0;
  virtual VideoSessionInfo GetVideoInfo(int talkId, VideoType type) = 0;
  virtual void UpdateSfuReconnectStatus(int talkId, VideoType type, SfuChannelReconnectedStatus) = 0;
  virtual void NotifyChannelJoin(int talkId, VideoType type, SfuErrorCode, const DataBuffer&) = 0;
  virtual void NotifyChannelStatus(int talkId, VideoType type, SfuChannelReconnectedStatus, SfuErrorCode) = 0;
  virtual void NotifyChannelLeft(int talkId, VideoType type, int) = 0;
  virtual void NotifySubscribeResponse(int talkId, VideoType type, SfuErrorCode, int, const DataBuffer&) = 0;
  virtual void NotifySelfSubscribe(int talkId, VideoType type, const std::vector<SfuSelfSubscribedInfoUnit>&) = 0;
  virtual void NotifyBitrateSuggest(int talkId, VideoType type, const SfuNetworkSuggestInfo&) = 0;
  virtual void NotifyRecvNetStatistics(int talkId, VideoType type, const SfuNetStatistics&) = 0;
  virtual void NotifySendNetStatistics(int talkId, VideoType type, const SfuNetStatistics&) = 0;
  virtual void NotifySendReport(int talkId, VideoType type, const SfuNetSendStatistics&) = 0;
  virtual void NotifyMediaCache(int talkId, VideoType type, int) = 0;
  virtual void PushVideoNetData(int talkId, VideoType type, const MediaData&, int, long long) = 0;
  virtual void PushVideoNetSignal(int talkId, VideoType type, const DataBuffer&) = 0;
  virtual void PushVideoNetData(int talkId, VideoType type, const std::vector<unsigned char>&, NetStreamType) = 0;
  virtual void NotifyMssAddrReport(int talkId, VideoType type, const std::string&, SfuAttendServerType) = 0;
  virtual void NotifyMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>&) = 0;
  virtual SfuTimestampInfoResult GetMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>&, int, const std::vector<int>&, int) = 0;
  virtual void RequestKeyFrameToPeer(int talkId, VideoType type) = 0;
  virtual void RequestKeyFrame(int talkId, VideoType type) = 0;
  virtual void RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame) = 0;
  virtual void AddInputDeviceId(int multiTalkId, const std::string& deviceId) = 0;
  virtual void SetStreamIdEnable(bool enable) = 0;
  virtual bool GetStreamIdEnable() = 0;

  // Second-generation capture, previews and streams, addressed by device id,
  // file path or stream id.
  virtual void StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo) = 0;
  virtual void StopCameraCapture(const std::string& deviceId) = 0;
  virtual void StartShareCapture2(const ShareInfo& shareInfo) = 0;
  virtual void StopShareCapture2() = 0;
  virtual void StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo) = 0;
  virtual void StopImageCapture(const std::string& filePath) = 0;
  virtual void SetExcludeWindows(const std::vector<long long>& excludeWindows) = 0;
  virtual void SetIncludeWindows2(const std::vector<long long>& includeWindows) = 0;
  virtual std::string StartCameraPreview2(const std::string& deviceId) = 0;
  virtual void StopCameraPreview2(const std::string& deviceId) = 0;
  virtual bool IsCameraCaptureStarted(const std::string& deviceId) = 0;
  virtual bool IsImageCaptureStarted(const std::string& filePath) = 0;
  virtual bool IsCameraUsed(const std::string& deviceId) = 0;
  virtual void PostVideoFrame2(const std::string&, const VideoFrame&) = 0;  // direct
  virtual std::string StartCameraStream(int talkId, const std::string& deviceId) = 0;
  virtual void StopCameraStream(int talkId, const std::string& deviceId) = 0;
  virtual std::string StartCameraShare(int talkId, const std::string& deviceId) = 0;
  virtual void StopCameraShare(int talkId, const std::string& deviceId) = 0;
  virtual std::string StartShareStream(int talkId) = 0;
  virtual void StopShareStream(int talkId) = 0;
  virtual bool IsShareCaptureStarted() = 0;
  virtual void PostShareFrame(const VideoFrame&) = 0;  // direct
  virtual std::string StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) = 0;
  virtual void StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) = 0;
  virtual std::string StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) = 0;
  virtual void StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) = 0;
  virtual void UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo) = 0;
  virtual std::vector<std::string> GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType) = 0;
  virtual std::string GetPeerStreamId(int talkId, VideoType videoType) = 0;
  virtual std::string GetShareStreamId(int talkId) = 0;
  virtual std::string GetCameraPreviewStreamId(const std::string& deviceId) = 0;
  virtual std::string GetCameraStreamId(int talkId, const std::string& deviceId) = 0;
  virtual std::string GetCameraShareStreamId(int talkId, const std::string& deviceId) = 0;
  virtual std::string GetImageStreamId(int talkId, const std::string& filePath) = 0;
  virtual std::string GetFrameLayoutPreviewStreamId() = 0;
  virtual std::string GetFrameLayoutStreamId(int talkId) = 0;
  virtual std::string StartImageStream(int talkId, const std::string& filePath) = 0;
  virtual void StopImageStream(int talkId, const std::string& filePath) = 0;
  virtual void PostImageFrame(const std::string&, const VideoFrame&) = 0;  // direct
  virtual void SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe) = 0;
  virtual bool GetVideoFrame2(const std::string&, PixelFormat, long long, int, int) = 0;
  virtual void PostCursorFrame2(const CursorFrame&) = 0;  // direct
  virtual CursorFrame GetVideoCursorFrame2(const std::string& streamId) = 0;
  virtual bool GetVideoCursorHideState2(const std::string& streamId) = 0;
  virtual VideoFrame GetLastShareFrame() = 0;
  virtual void PauseCameraShare(int talkId, const std::string& deviceId) = 0;
  virtual void ResumeCameraShare(int talkId, const std::string& deviceId) = 0;
  virtual std::string GetLastShareStreamId() = 0;

  // Custom sessions and streams, cursor network data.
  virtual void CreateCustomSession(int talkId, VideoType type) = 0;
  virtual void ReleaseCustomSession(int talkId, VideoType type) = 0;
  virtual std::string CreateRecvStream(int talkId, VideoType type, int, const CustomStreamInfo&) = 0;
  virtual std::string CreateSendStream(int talkId, VideoType type, int, const CustomStreamInfo&) = 0;
  virtual std::string CreateBypassStream(int talkId, VideoType type, int) = 0;
  virtual void ReleaseRecvStream(int talkId, VideoType type, int) = 0;
  virtual void ReleaseSendStream(int talkId, VideoType type, int) = 0;
  virtual void ReleaseBypassStream(int talkId, VideoType type, int) = 0;
  virtual void PostCustomSessionVideoFrame(int talkId, VideoType type, int, const VideoFrame&) = 0;  // direct
  virtual void PushCustomSessionVideoNetData(int talkId, VideoType type, int, const std::vector<unsigned char>&, NetStreamType) = 0;
  virtual void PushCursorNetData(int, const std::vector<unsigned char>&) = 0;
  virtual void PushCustomSessionCursorNetData(int, int, int, const std::vector<unsigned char>&) = 0;

  // Frame rate, switch subscription, AVC codecs and the remote cursor.
  virtual void SetCaptureFrameRate(int talkId, int frameRate) = 0;
  virtual void SetSwitchSubscribe(int talkId, VideoType type, bool) = 0;
  // The encoder capabilities; the "H264" entry always carries 60 in
  // sampleRate and 0 in frameRate.
  virtual std::vector<VideoCodec> GetAvcEncodeList() = 0;
  virtual std::vector<VideoCodec> GetAvcDecodeList() = 0;
  virtual void SetAvcNetworkInfo(int talkId, VideoType type, const AvcNetworkInfo&) = 0;
  virtual void PostRemoteCursorFrame(int, int, VideoType, const CursorFrame&) = 0;  // direct
};

}  // namespace marl::video
