/*
 * Gives a process the video module of another one as if it were a local object. Calls and events
 * take separate paths: a method of Video_IpcClient blocks for its reply, while events arrive
 * through the three subscriber classes and are emitted on signal blocks of this process. Each
 * subscriber class ties one signal block to a static table of rows, and m_client joins the three
 * with the request side. The constructor subscribes before a block can be bound, so call the
 * setters right after it if early events matter.
 */
#pragma once
// The video module of another process, reached through the framework's
// app-communication module: one synchronous request per operation to
// "/marl/video/Video/<operation>" on the caller's thread (requests catch
// nothing; the client logs nothing), and three subscribers made and then
// subscribed at construction, in this order, to "/marl/video/Video/GetSignals",
// "GetRenderSignals" and "GetDataSignals". The first re-emits 25 video events
// on the set bound with SetSignals; the render and data subscribers have no
// handlers and never emit. Addresses in replies (plane, mask, cursor and
// residual buffers, the hardware buffer, user-data references) belong to the
// other process and are read as 0. Destroying the client ends the
// subscriptions.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/video/video.h"

namespace marl::video {

// Names itself as the first template argument, so the base knows the concrete class without
// virtual calls. VideoSignals has 52 members and only 25 have a row; the others stay silent on a
// block bound here. A new remote event therefore needs a member there and a row here.
class __attribute__((visibility("default"))) VideoSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<VideoSignals_IpcClient, VideoSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The 25 handled names, onto the members of the same names.
  static const std::vector<Row>& Rows();
};

// Subscribes like the video subscriber but has nothing to dispatch.
// RenderSignals::onGetVideoFrameData wants a bool back and passes a data handle, and neither
// crosses the process boundary through this class.
class __attribute__((visibility("default"))) RenderSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<RenderSignals_IpcClient, RenderSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The table has to exist even without rows, because the three subscriber classes share one shape
  // as arguments of RequestClient.
  static const std::vector<Row>& Rows();  // empty
};

// Present for the third subscription only. Handlers on a DataSignals block, getVideoStatsFromOb
// among them, are not called for traffic of the other process.
class __attribute__((visibility("default"))) DataSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<DataSignals_IpcClient, DataSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  static const std::vector<Row>& Rows();  // empty
};

class __attribute__((visibility("default"))) Video_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit Video_IpcClient(const std::string& name);
  // The subscriptions last as long as m_client, so events stop with this object even if the bound
  // signal blocks live on elsewhere.
  ~Video_IpcClient();
  // One object stands for one set of subscriptions. Deleting the copy operations also suppresses
  // the implicit moves, so pass the client by reference or hold it through a pointer.
  Video_IpcClient(const Video_IpcClient&) = delete;
  Video_IpcClient& operator=(const Video_IpcClient&) = delete;

  // The subscription is already running when this is called, so there is a span after construction
  // in which no block has been bound. Connect handlers to the block before passing it in, or
  // events emitted in between find no connection.
  void SetSignals(const std::shared_ptr<VideoSignals>& signals);
  // Accepted so that the client offers the same three setters as there are signal blocks; with no
  // rows behind it, binding a block brings no events.
  void SetRenderSignals(const std::shared_ptr<RenderSignals>& signals);
  void SetDataSignals(const std::shared_ptr<DataSignals>& signals);

  // The module's operations of the same names, in the interface's order.
  // clang-format off
  VideoChannelStats GetVideoStatsOfUser(int talkId, VideoType type, int userId);
  // The reply describes a buffer that lives in the other process. Its plane addresses arrive as 0,
  // so the frame cannot be filled with pixels from here.
  VideoFrame AllocVideoFrame(PixelFormat format, int width, int height);
  Resolution GetSendingResolution(int talkId, VideoType type);
  void SetSvcMaxResolution(int maxWidth, int maxHeight);
  // Additions and removals travel in one request. Additions are full items, while removals are
  // bare ints, so dropping an entry does not need the item it was added with.
  void Subscribe(int talkId, VideoType type, const std::vector<SubscribeItem>& subscribes, const std::vector<int>& unsubscribes);
  std::vector<SubscribeItem> GetSubscribeList(int talkId, VideoType type);
  void SetSubscribeEnable(int talkId, bool enable);
  bool IsSubscribeEnable(int talkId);
  void StartVideoCaptureWithCamera(int talkId, const CaptureSpec& spec);
  // The path is sent as text, so it has to name the file as the serving process sees it, not as
  // the caller does.
  void StartVideoCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec);
  void StopVideoCapture(int talkId);
  // Answers for the moment the other process handled the request. A start or stop from another
  // caller can make the answer stale before it is used.
  bool IsVideoCaptureStart(int talkId);
  void StartCameraPreview(const CaptureSpec& spec);
  void StopCameraPreview();
  bool IsCameraPreviewStart();
  void StartShareCapture(int talkId, const ShareWindow& window);
  void StartShareCaptureWithImage(int talkId, const std::string& filePath, const CaptureSpec& spec);
  void SetIncludeWindows(int talkId, const std::vector<long long>& includeWindows);
  void StopShareCapture(int talkId);
  bool IsShareCaptureStart(int talkId);
  void CustomStartVideoCaptureWithCamera(int talkId, const std::string& deviceId, const CaptureSpec& spec, int index);
  void StartCaptureBlur();
  void StopCaptureBlur();
  void SubscribeLocal(int talkId, VideoType type, const SubscribeItem& subscribe);
  void SetCaptureMirrorType(CaptureMirrorType type);
  void StartDeliveryStream(int talkId);
  void UpdateLocalStreamParm(int talkId, VideoType type, int width, int height, int frameRate);
  void StopDeliveryStream(int talkId);
  void SetFaceDetectEnable(bool enable, const std::string& modelDir);
  void NotifyCaptureBlurStart();
  void NotifyCaptureBlurStop();
  void SetNotNecessaryWindows(int talkId, const std::vector<long long>& notNecessaryWindows);
  void SetNotFilterProcess(int talkId, const std::vector<long long>& process);
  Resolution GetEncodeResolution(int talkId, VideoType type);
  void StartDump(int talkId, const DumpParams& dumpParams);
  void StopDump(int talkId, VideoType type, int userId);
  void SetDumpConfig(const DumpConfig& dumpConfig);
  DumpConfig GetDumpConfig();
  void InitEfxConfig(const std::string& config);
  void LocalSetEffectConfig(const std::string& effectName, const std::string& config);
  void LocalSetEffectEnable(const std::string& effectName, bool isEnable);
  void LocalSetParam(const std::string& effectName, const std::string& param);
  void SetEffectConfig(const std::string& effectName, const std::string& config);
  // Takes the group name before the effect name, unlike LocalSetEffectEnable, which has no group.
  // Both are strings, so a swapped pair still compiles.
  void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool isEnable);
  bool IsEffectSupport(const std::string& effectName, const std::string& supportEffect);
  void InstanceStartEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName);
  void InstanceStopEffect(int talkId, int videoId, const std::string& groupName, const std::string& effectName);
  // Three strings in a row: group, effect, config. The compiler cannot notice a wrong order.
  void InstanceSetConfig(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& config);
  void InstanceSetParam(int talkId, int videoId, const std::string& groupName, const std::string& effectName, const std::string& param);
  bool InstanceIsEffectStart(int talkId, int videoId, const std::string& groupName, const std::string& effectName);
  void CreateSvcSession(int talkId, VideoType type, const VideoSessionInfo& info);
  void ReleaseSession(int talkId, VideoType type);
  void StartVideoSession(int talkId, MediaDirection direction);
  void StopVideoSession(int talkId);
  void UpdateVideoSession(int talkId, MediaDirection direction);
  bool IsVideoSessionStart(int talkId);
  void StartShareSession(int talkId, const ShareConfig& config);
  void StopShareSession(int talkId);
  void UpdateShareSession(int talkId, const ShareConfig& config);
  bool IsShareSessionStart(int talkId);
  VideoStreamStats GetVideoStats(int talkId, VideoType type);
  // userId comes before type here, while GetVideoStatsOfUser and StopDump take type first.
  VideoSendMetrics GetVideoSendReport(int talkId, int userId, VideoType type);
  VideoRecvMetrics GetVideoRecvReport(int talkId, VideoType type);
  Resolution GetSvcMaxResolution();
  std::vector<marl::camera_device::DeviceInfo> EnumCameraList();
  bool IsCaptureBlur();
  int GetSignalBarLevel(int talkId);
  std::string GetPrivateCapabilitySetting();
  std::string GetMssAddr(int talkId, VideoType type);
  int GetVideoFramePoolSize();
  bool GetVideoCursorHideState(int talkId, int userId);
  CursorData GetVideoCursorData(int talkId, int userId);
  // The cursor buffers in the returned frame belong to the other process, so their addresses read
  // as 0 and the pixels cannot be reached through them.
  CursorFrame GetVideoCursorFrame(int talkId, int userId);
  MaskInfo DecodePipMaskInfo(const MaskInfo& mask, int frameWidth, int frameHeight);
  // The spelling is part of the request path, "/marl/video/Video/DestoryPipMaskInfo", so a rename
  // has to happen on both sides together.
  void DestoryPipMaskInfo(long long gray);
  void SetCaptureQualityTimeInterval(int millisecond);
  std::string GetCaptureQuality();
  void AddMultiStreamTalkId(int mainTalkId, int multiTalkId);
  void RemoveMultiStreamTalkId(int mainTalkId, int multiTalkId);
  int GetResolutionLevelScore(int talkId, ResolutionLevel resolutionLevel);
  int GetRealSubscribeScore(int talkId);
  DownBandwidthInfo GetDownBandwidthInfo(int talkId);
  // Each frame costs a full round trip on the calling thread, so the delivery rate is bounded by
  // how fast the other process answers.
  void RecvVideoStpFrame(int talkId, VideoType type, const StpFrame& frame);
  void AddInputDeviceId(int multiTalkId, const std::string& deviceId);
  void SetStreamIdEnable(bool enable);
  bool GetStreamIdEnable();
  void StartCameraCapture(const std::string& deviceId, const CameraInfo& cameraInfo);
  void StopCameraCapture(const std::string& deviceId);
  // Carries no talk, unlike StartShareCapture. Operations are addressed by name alone, so the
  // suffix also keeps the two request paths apart.
  void StartShareCapture2(const ShareInfo& shareInfo);
  void StopShareCapture2();
  void StartImageCapture(const std::string& filePath, const ImageInfo& imageInfo);
  void StopImageCapture(const std::string& filePath);
  void SetExcludeWindows(const std::vector<long long>& excludeWindows);
  void SetIncludeWindows2(const std::vector<long long>& includeWindows);
  std::string StartCameraPreview2(const std::string& deviceId);
  // Keyed by the deviceId given to StartCameraPreview2, not by the string that call returned.
  void StopCameraPreview2(const std::string& deviceId);
  bool IsCameraCaptureStarted(const std::string& deviceId);
  bool IsImageCaptureStarted(const std::string& filePath);
  bool IsCameraUsed(const std::string& deviceId);
  std::string StartCameraStream(int talkId, const std::string& deviceId);
  void StopCameraStream(int talkId, const std::string& deviceId);
  std::string StartCameraShare(int talkId, const std::string& deviceId);
  void StopCameraShare(int talkId, const std::string& deviceId);
  std::string StartShareStream(int talkId);
  void StopShareStream(int talkId);
  bool IsShareCaptureStarted();
  std::string StartFrameLayoutPreview(const FrameLayoutInfo& layoutInfo);
  void StopFrameLayoutPreview(const FrameLayoutInfo& layoutInfo);
  std::string StartFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo);
  void StopFrameLayoutStream(int talkId, const FrameLayoutInfo& layoutInfo);
  // Needs the layout being replaced as well as the new one, so the caller has to keep the layout
  // it passed last.
  void UpdateFrameLayout2(const FrameLayoutInfo& oldLayoutInfo, const FrameLayoutInfo& layoutInfo);
  std::vector<std::string> GetRemoteStreamId(int talkId, const std::vector<int>& userIds, VideoType videoType);
  std::string GetPeerStreamId(int talkId, VideoType videoType);
  std::string GetShareStreamId(int talkId);
  std::string GetCameraPreviewStreamId(const std::string& deviceId);
  std::string GetCameraStreamId(int talkId, const std::string& deviceId);
  std::string GetCameraShareStreamId(int talkId, const std::string& deviceId);
  std::string GetImageStreamId(int talkId, const std::string& filePath);
  std::string GetFrameLayoutPreviewStreamId();
  std::string GetFrameLayoutStreamId(int talkId);
  std::string StartImageStream(int talkId, const std::string& filePath);
  void StopImageStream(int talkId, const std::string& filePath);
  void SetLocalFocusSubscribeItem(int talkId, const SubscribeItem& subscribe);
  CursorFrame GetVideoCursorFrame2(const std::string& streamId);
  bool GetVideoCursorHideState2(const std::string& streamId);
  void PauseCameraShare(int talkId, const std::string& deviceId);
  void ResumeCameraShare(int talkId, const std::string& deviceId);
  // clang-format on

 private:
  // The argument order, video, render, data, is the order in which the subscribers are made and
  // subscribed. Keep it when changing the list.
  app_communication::ipc::RequestClient<VideoSignals_IpcClient, RenderSignals_IpcClient, DataSignals_IpcClient>
      m_client;
};

}  // namespace marl::video
