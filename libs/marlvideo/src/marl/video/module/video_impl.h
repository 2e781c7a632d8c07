#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/base/watchdog/watchdog.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/module/pip_mask_buffers.h"
#include "marl/video/session/session_manager.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/video/video.h"

namespace marl::base::log {
class Logger;
}
namespace marl::capture {
class Capture;
}
namespace marl::video_profile {
class VideoProfile;
enum class ShareMode : int32_t;
}
namespace marl::camera_device {
class Device;
}

namespace marl::business::talk::media::video {

class EfxVideoFrameManager;
class VideoEfxManager;

using namespace marl::video;

// The video module. Operations run on the caller's thread (the client API's
// tasks on the logic executor; the direct ones on capture and render
// threads; the cast library on its own thread) and reach the sessions through
// the session manager. Made only by its factory with std::make_shared: the
// handlers it connects hold weak references to it. The module keeps no
// started flag; an operation before OnStart or after OnStop must not crash
// and answers what its sessions answer.
class VideoImpl final : public marl::video::Video, public std::enable_shared_from_this<VideoImpl> {
 public:
  VideoImpl();
  ~VideoImpl() override;

  void OnStart() override;
  void OnStop() override;

  VideoSignals& GetSignals() override;
  RenderSignals& GetRenderSignals() override;
  DataSignals& GetDataSignals() override;
  VideoChannelStats GetVideoStatsOfUser(int talkId, VideoType type, int userId) override;
  void PostVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame) override;
  void PostCursorFrame(int talkId, int userId, const VideoFrameProperties& properties, const CursorFrame& frame) override;
  void AddFrameReference(long long frameId, UserSource source) override;
  void ReleaseFrameReference(long long frameId, UserSource source) override;
  VideoFrame AllocVideoFrame(PixelFormat format, int width, int height) override;
  Resolution GetSendingResolution(int talkId, VideoType type) override;
  void SetSvcMaxResolution(int maxWidth, int maxHeight) override;
  void Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes) override;
  std::vector<SubscribeItem> GetSubscribeList(int talkId, VideoType type) override;
  void SetSubscribeEnable(int talkId, bool enable) override;
  bool IsSubscribeEnable(int talkId) override;
  void StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec) override;
  void StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) override;
  void StopVideoCapture(int talkId) override;
  bool IsVideoCaptureStart(int talkId) override;
  void StartCameraPreview(const CaptureSpec& spec) override;
  void StopCameraPreview() override;
  bool IsCameraPreviewStart() override;
  void StartShareCapture(int talkId, const ShareWindow& window) override;
  void StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec) override;
  void SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows) override;
  void StopShareCapture(int talkId) override;
  bool IsShareCaptureStart(int talkId) override;
  void CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index) override;
  void StartCaptureBlur() override;
  void StopCaptureBlur() override;
  long long GetFrameId() override;
  void SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe) override;
  void SetCaptureMirrorType(CaptureMirrorType type) override;
  void StartDeliveryStream(int talkId) override;
  void UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate) override;
  void StopDeliveryStream(int talkId) override;
  void SetFaceDetectEnable(bool enable, const std::string& modelDir) override;
  void NotifyCaptureBlurStart() override;
  void NotifyCaptureBlurStop() override;
  void SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows) override;
  void SetNotFilterProcess(int talkId, const std::vector<long long>& process) override;
  Resolution GetEncodeResolution(int talkId, VideoType type) override;
  void StartDump(int talkId, const DumpParams& dumpParams) override;
  void StopDump(int talkId, VideoType type, int userId) override;
  void SetDumpConfig(const DumpConfig& dumpConfig) override;
  DumpConfig GetDumpConfig() override;
  void InitEfxConfig(const std::string& config) override;
  void LocalSetEffectConfig(const std::string& effectName, const std::string& config) override;
  void LocalSetEffectEnable(const std::string& effectName, bool isEnable) override;
  void LocalSetParam(const std::string& effectName, const std::string& param) override;
  void SetEffectConfig(const std::string& effectName, const std::string& config) override;
  void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable) override;
  bool IsEffectSupport(const std::string& effectName, const std::string& supportEffect) override;
  void InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) override;
  void InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName) override;
  void InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config) override;
  void InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param) override;
  bool InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName) override;
  void CreateAvcSession(int talkId, VideoType type, const VideoStreamInfo& info) override;
  void CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info) override;
  void ReleaseSession(int talkId, VideoType type) override;
  void StartVideoSession(int talkId, MediaDirection direction) override;
  void StopVideoSession(int talkId) override;
  void UpdateVideoSession(int talkId, MediaDirection direction) override;
  bool IsVideoSessionStart(int talkId) override;
  void StartShareSession(int talkId, const ShareConfig& config) override;
  void StopShareSession(int talkId) override;
  void UpdateShareSession(int talkId, const ShareConfig& config) override;
  bool IsShareSessionStart(int talkId) override;
  VideoStreamStats GetVideoStats(int talkId, VideoType type) override;
  VideoSendMetrics GetVideoSendReport(int talkId, int userId, VideoType type) override;
  VideoRecvMetrics GetVideoRecvReport(int talkId, VideoType type) override;
  Resolution GetSvcMaxResolution() override;
  std::vector<marl::camera_device::DeviceInfo> EnumCameraList() override;
  bool IsCaptureBlur() override;
  int GetSignalBarLevel(int talkId) override;
  std::string GetPrivateCapabilitySetting() override;
  std::string GetMssAddr(int talkId, VideoType type) override;
  int GetVideoFramePoolSize() override;
  bool GetVideoCursorHideState(int talkId, int userId) override;
  CursorData GetVideoCursorData(int talkId, int userId) override;
  CursorFrame GetVideoCursorFrame(int talkId, int userId) override;
  MaskInfo DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight) override;
  void DestoryPipMaskInfo(long long gray) override;
  void SetCaptureQualityTimeInterval(int millisecond) override;
  std::string GetCaptureQuality() override;
  void SetRemoteInputState(int talkId, bool state) override;
  void SetUserInfos(int talkId, const std::vector<UserInfo>& userInfos) override;
  void UpdateUserInfos(int talkId, const std::vector<UserInfo>& userInfos, const std::vector<int>& removedUserIds) override;
  void SetShareMode(int talkId, ShareMode mode) override;
  ShareMode GetShareMode(int talkId) override;
  void CreateSession(int talkId) override;
  void DestroySession(int talkId) override;
  void SendVideoFrame(int talkId, const VideoFrameProperties& properties, const VideoFrame& frame) override;
  void AddSessionUser(int talkId, int userId, const VideoCodec& codec) override;
  void RemoveSessionUser(int talkId, int userId) override;
  void DeliverySessionUserData(int talkId, int userId, DataType dataType, const std::vector<unsigned char>& data) override;
  std::vector<UserSignalData> GetVideoRemoteSignalLevel(int talkId) override;
  void SetFaceFocusEnable(bool enable) override;
  void SetCurrentLayout(int talkId, int layout) override;
  void SetAiFaceSetting(int talkId, const AiFaceSetting& setting) override;
  AiFaceSetting GetAiFaceSetting(int talkId) override;
  void SetLocalPlayVideoInfo(int talkId, const std::vector<LocalPlayVideo>& videos) override;
  void SetCurrentUserInfo(int talkId, const UserInfo& userInfo) override;
  bool GetVideoFrame(int talkId, VideoType type, int userId, PixelFormat format, long long destination, int width, int height) override;
  void SetInteractCooperationMode(int talkId, InteractCooperationMode mode) override;
  void AddMultiStreamTalkId(int mainTalkId, int multiTalkId) override;
  void RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId) override;
  std::vector<SfuFirstFrameCost> GetFirstFrameTimeInfo(int talkId, VideoType type) override;
  int GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel) override;
  int GetRealSubscribeScore(int talkId) override;
  DownBandwidthInfo GetDownBandwidthInfo(int talkId) override;
  void SwitchSubscribe(int talkId, VideoType type, const std::vector<SwitchSubscribeItem>& items, const std::vector<int>& removedUserIds) override;
  void SwitchVideoFrameArrive(int talkId, int userId, VideoType type, const MediaDataFrame& frame) override;
  void SwitchCmdSubscribe(int talkId, VideoType type, const std::vector<int>& addedUserIds, const std::vector<int>& removedUserIds) override;
  void SwitchVideoCmdArrive(int talkId, int userId, VideoType type, const DataBuffer1& buffer) override;
  VideoSessionInfo GetVideoInfo(int talkId, VideoType type) override;
  void UpdateSfuReconnectStatus(int talkId, VideoType type, SfuChannelReconnectedStatus) override;
  void NotifyChannelJoin(int talkId, VideoType type, SfuErrorCode, const DataBuffer&) override;
  void NotifyChannelStatus(int talkId, VideoType type, SfuChannelReconnectedStatus, SfuErrorCode) override;
  void NotifyChannelLeft(int talkId, VideoType type, int) override;
  void NotifySubscribeResponse(int talkId, VideoType type, SfuErrorCode, int, const DataBuffer&) override;
  void NotifySelfSubscribe(int talkId, VideoType type, const std::vector<SfuSelfSubscribedInfoUnit>&) override;
  void NotifyBitrateSuggest(int talkId, VideoType type, const SfuNetworkSuggestInfo&) override;
  void NotifyRecvNetStatistics(int talkId, VideoType type, const SfuNetStatistics&) override;
  void NotifySendNetStatistics(int talkId, VideoType type, const SfuNetStatistics&) override;
  void NotifySendReport(int talkId, VideoType type, const SfuNetSendStatistics&) override;
  void NotifyMediaCache(int talkId, VideoType type, int) override;
  void PushVideoNetData(int talkId, VideoType type, const MediaData&, int, long long) override;
  void PushVideoNetSignal(int talkId, VideoType type, const DataBuffer&) override;
  void PushVideoNetData(int talkId, VideoType type, const std::vector<unsigned char>&, NetStreamType) override;
  void NotifyMssAddrReport(int talkId, VideoType type, const std::string&, SfuAttendServerType) override;
  void NotifyMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>&) override;
  SfuTimestampInfoResult GetMediaSync(int talkId, VideoType type, const std::vector<SfuTimestampInfo>&, int, const std::vector<int>&, int) override;
  void RequestKeyFrameToPeer(int talkId, VideoType type) override;
  void RequestKeyFrame(int talkId, VideoType type) override;
  void RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame) override;
  void AddInputDeviceId(int multiTalkId, const std::string& deviceId) override;
  void SetStreamIdEnable(bool enable) override;
  bool GetStreamIdEnable() override;
  void StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo) override;
  void StopCameraCapture(const std::string& deviceId) override;
  void StartShareCapture2(const ShareInfo& shareInfo) override;
  void StopShareCapture2() override;
  void StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo) override;
  void StopImageCapture(const std::string& filePath) override;
  void SetExcludeWindows(const std::vector<long long>& excludeWindows) override;
  void SetIncludeWindows2(const std::vector<long long>& includeWindows) override;
  std::string StartCameraPreview2(const std::string& deviceId) override;
  void StopCameraPreview2(const std::string& deviceId) override;
  bool IsCameraCaptureStarted(const std::string& deviceId) override;
  bool IsImageCaptureStarted(const std::string& filePath) override;
  bool IsCameraUsed(const std::string& deviceId) override;
  void PostVideoFrame2(const std::string&, const VideoFrame&) override;
  std::string StartCameraStream(int talkId, const std::string& deviceId) override;
  void StopCameraStream(int talkId, const std::string& deviceId) override;
  std::string StartCameraShare(int talkId, const std::string& deviceId) override;
  void StopCameraShare(int talkId, const std::string& deviceId) override;
  std::string StartShareStream(int talkId) override;
  void StopShareStream(int talkId) override;
  bool IsShareCaptureStarted() override;
  void PostShareFrame(const VideoFrame&) override;
  std::string StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) override;
  void StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo) override;
  std::string StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) override;
  void StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo) override;
  void UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo) override;
  std::vector<std::string> GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType) override;
  std::string GetPeerStreamId(int talkId, VideoType videoType) override;
  std::string GetShareStreamId(int talkId) override;
  std::string GetCameraPreviewStreamId(const std::string& deviceId) override;
  std::string GetCameraStreamId(int talkId, const std::string& deviceId) override;
  std::string GetCameraShareStreamId(int talkId, const std::string& deviceId) override;
  std::string GetImageStreamId(int talkId, const std::string& filePath) override;
  std::string GetFrameLayoutPreviewStreamId() override;
  std::string GetFrameLayoutStreamId(int talkId) override;
  std::string StartImageStream(int talkId, const std::string& filePath) override;
  void StopImageStream(int talkId, const std::string& filePath) override;
  void PostImageFrame(const std::string&, const VideoFrame&) override;
  void SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe) override;
  bool GetVideoFrame2(const std::string&, PixelFormat, long long, int, int) override;
  void PostCursorFrame2(const CursorFrame&) override;
  CursorFrame GetVideoCursorFrame2(const std::string& streamId) override;
  bool GetVideoCursorHideState2(const std::string& streamId) override;
  VideoFrame GetLastShareFrame() override;
  void PauseCameraShare(int talkId, const std::string& deviceId) override;
  void ResumeCameraShare(int talkId, const std::string& deviceId) override;
  std::string GetLastShareStreamId() override;
  void CreateCustomSession(int talkId, VideoType type) override;
  void ReleaseCustomSession(int talkId, VideoType type) override;
  std::string CreateRecvStream(int talkId, VideoType type, int, const CustomStreamInfo&) override;
  std::string CreateSendStream(int talkId, VideoType type, int, const CustomStreamInfo&) override;
  std::string CreateBypassStream(int talkId, VideoType type, int) override;
  void ReleaseRecvStream(int talkId, VideoType type, int) override;
  void ReleaseSendStream(int talkId, VideoType type, int) override;
  void ReleaseBypassStream(int talkId, VideoType type, int) override;
  void PostCustomSessionVideoFrame(int talkId, VideoType type, int, const VideoFrame&) override;
  void PushCustomSessionVideoNetData(int talkId, VideoType type, int, const std::vector<unsigned char>&, NetStreamType) override;
  void PushCursorNetData(int, const std::vector<unsigned char>&) override;
  void PushCustomSessionCursorNetData(int, int, int, const std::vector<unsigned char>&) override;
  void SetCaptureFrameRate(int talkId, int frameRate) override;
  void SetSwitchSubscribe(int talkId, VideoType type, bool) override;
  std::vector<VideoCodec> GetAvcEncodeList() override;
  std::vector<VideoCodec> GetAvcDecodeList() override;
  void SetAvcNetworkInfo(int talkId, VideoType type, const AvcNetworkInfo&) override;
  void PostRemoteCursorFrame(int, int, VideoType, const CursorFrame&) override;

  // Relays of a new session's signals to the module's blocks, kept under
  // (talk id, type) until ReleaseSession.
  void InitVideoSession(int talkId, VideoType type, const std::shared_ptr<VideoSession>& session);
  void RemoveSessionRelays(int talkId, VideoType type);
  std::size_t SessionRelayCount(int talkId, VideoType type);

  // Handlers the relays and OnStart connect.
  void OnSessionVideoFrame(int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame);
  void OnLocalVideoFrame(int talkId, int sourceId, VideoType type, const VideoFrame& frame);
  void OnVideoCursorFrame(int talkId, VideoType type, const CursorFrame& frame, int userId);
  void OnCaptureFrameRateChanged(int talkId, VideoType type, int frameRate);
  void OnShareModeChanged(int talkId, ShareMode newMode, ShareMode oldMode);
  // Relay 29: the stream graph learns of a session's subscription change.
  void OnSessionSubscribeRequest(int talkId, VideoType type, const std::vector<int>& adds,
                                 const std::vector<int>& removes);

  std::shared_ptr<SessionManager> GetSessionManager() const { return m_sessionManager; }
  std::shared_ptr<FrameManager> GetFrameManager() const { return m_frameManager; }
  std::shared_ptr<VideoFrameMemoryPool> GetFramePool() const { return m_framePool; }
  std::shared_ptr<marl::base::threading::Executor> VideoExecutor() const { return m_videoExecutor; }
  std::shared_ptr<VideoStreamManager> GetStreamManager() const { return m_streamManager; }
  std::shared_ptr<VideoEfxManager> GetEfxManager() const { return VideoEfx(); }
  // A talk stream's frames and cursors into the talk's session input; a
  // missing session or input is logged, never raised.
  void EncodeVideoFrame(int talkId, VideoType type, const VideoFrame& frame);
  void EncodeCursorFrame(int talkId, VideoType type, const CursorFrame& frame);
  // The cursor of a received share stream: change detection and hiding while
  // remote input is on.
  void OnCursorInfoIncoming(int talkId, const std::string& streamId, const CursorFrame& frame);
  void OnSubscribeStreamRequest(int talkId, VideoType type, const std::vector<int>& added,
                                const std::vector<int>& removed);
  // The periodic task of the stream-dump strand; tests run it directly.
  void RunVideoStreamDump();

 private:
  void StartWatchdog();
  void StopWatchdog();
  void StartVideoStreamDump();
  // Camera previews of their own per camera while "video.multi_preview.enable"
  // is not 0; a preview's frames go out as onLocalPreviewFrame2 (camera id).
  void OnCamerasAdded(const std::vector<marl::camera_device::DeviceInfo>& cameras);
  void OnCamerasRemoved(const std::vector<marl::camera_device::DeviceInfo>& cameras);
  void AddCameraPreview(int cameraId);
  // Every SVC share session takes the configured share mode.
  void OnShareModeConfigChanged(marl::video_profile::ShareMode mode);
  void EmitSessionEvent(int talkId, VideoType type, int code);
  bool RefuseInStreamIdMode(const char* operation);
  bool IsUseAgent(int talkId);
  // Relays 7–13 of a session with a video input.
  void ConnectInputRelays(std::list<marl::base::threading::ScopedSignalConnection>& relays,
                          const std::shared_ptr<VideoSession>& session);
  // A posted frame or cursor into the session's video input.
  void PostFrameToInput(const std::shared_ptr<VideoSession>& session, int talkId, int userId, VideoType type,
                        const VideoFrame& frame);
  void PostCursorToInput(const std::shared_ptr<VideoSession>& session, int talkId, VideoType type,
                         const CursorFrame& frame);
  enum class StreamHandler { Frame, EncodeFrame, Cursor, EncodeCursor, SubscribeCursor };
  // Connects a handler of `streamId` to the stream manager's output; kept
  // until the stream's stop erases its entry.
  void ConnectStreamHandler(const std::string& streamId, int talkId, VideoType type, StreamHandler kind);
  void EraseStreamHandlers(const std::string& streamId);
  void StartPeerRecvStream(int talkId, VideoType type);
  // The graph stream of a receive or bypass stream and its two handlers.
  std::string CreateBypassStream(int talkId, VideoType type, int ssrc, bool);
  void StopPeerRecvStream(int talkId, VideoType type);
  void StartSessionWithParam(const std::shared_ptr<VideoSession>& session, const SessionStartParam& param);

  bool m_isCaptureBlur = false;
  std::shared_ptr<SessionManager> m_sessionManager;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_videoExecutor;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_captureExecutor;
  std::shared_ptr<marl::base::threading::StrandExecutor> m_streamDumpStrand;
  int m_captureMirrorType = 0;
  std::shared_ptr<VideoFrameMemoryPool> m_framePool;
  marl::base::threading::FiberMutex m_videoSessionMutex;
  marl::base::threading::FiberMutex m_shareSessionMutex;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_streamDumpTimer;
  bool m_faceDetectEnable = false;
  std::string m_faceDetectModelDir;
  // Guarded by m_relayMutex: the cast library creates sessions from its own
  // thread while requests arrive on the logic executor.
  std::mutex m_relayMutex;
  std::map<std::pair<int, int>, std::list<marl::base::threading::ScopedSignalConnection>> m_sessionRelays;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::base::watchdog::Watchdog> m_watchdog;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_feedTimer;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<EfxVideoFrameManager> m_efxFrameManager;
  mutable std::mutex m_videoEfxMutex;
  std::shared_ptr<VideoEfxManager> m_videoEfxManager;  // made by OnStart, kept until destruction
  std::shared_ptr<VideoEfxManager> VideoEfx() const;
  std::list<marl::base::threading::ScopedSignalConnection> m_moduleConnections;
  std::list<marl::base::threading::ScopedSignalConnection> m_previewConnections;
  Resolution m_svcMaxResolution;
  VideoSignals m_videoSignals;
  RenderSignals m_renderSignals;
  DataSignals m_dataSignals;
  PipMaskBuffers m_pipMasks;
  std::shared_ptr<marl::capture::Capture> m_captureModule;
  std::mutex m_shareTalksMutex;
  std::set<int> m_shareTalks;
  std::atomic<int> m_agentShareTalkId{-1};
  std::shared_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  std::shared_ptr<marl::camera_device::Device> m_cameraDevice;
  std::atomic<uint64_t> m_postFrameRefusals{0};
  std::atomic<uint64_t> m_postCursorRefusals{0};
  std::atomic<uint64_t> m_getFrameRefusals{0};
  std::shared_ptr<VideoStreamManager> m_streamManager;
  std::mutex m_streamConnectionsMutex;
  std::unordered_map<std::string, std::list<marl::base::threading::ScopedSignalConnection>> m_streamConnections;
};

}  // namespace marl::business::talk::media::video
