#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal.h"
#include "marl/camera_device/device_info.h"
#include "marl/video/capture/capture_log_sink.h"
#include "marl/video/stream/video_stream.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::base::threading {
class Executor;
class StrandExecutor;
}  // namespace marl::base::threading
namespace marl::video_profile {
class VideoProfile;
}
namespace videoefx {
class IMaskToGray;
}

namespace marl::business::talk::media::video {

class CameraSourceStream;
class EfxFilterStream;
class ImageSourceStream;
class RemoteSourceStream;
class ShareSourceStream;
class EfxVideoFrameManager;
class FaceDetectFilterStream;
class FaceFocusFilterStream;
class FrameLayoutFilterStream;
class FrameManager;
class MaskToGrayFilterStream;
class RotateFilterStream;
class SinkStream;
class TalkStreamManager;

// What a source node captures; equality compares every field.
struct SourceKey {
  int kind = 0;  // 1 camera, 2 share, 3 picture, 4 remote
  int talkId = 0;
  int id = 0;
  std::string deviceId;
  std::string filePath;
  int videoType = 0;
  bool operator==(const SourceKey&) const = default;
};

// One subscription change of an SVC talk: the subscribed source, its user and
// that user's current source id.
struct SubscribeRequestItem {
  int subscribeId = 0;
  int userId = 0;
  int userSourceId = 0;
};

// Owns the stream graph: the nodes by id, the sources by what they capture,
// the sinks by stream id and the connections held per node, and reports the
// graph's output through its signals. Graph-changing operations run on the
// logic executor; frames travel on capture and posting threads. Always owned
// by a std::shared_ptr.
class VideoStreamManager : public std::enable_shared_from_this<VideoStreamManager> {
 public:
  using Connections = std::vector<marl::base::threading::ScopedSignalConnection>;
  using FrameDeliverySignal = marl::base::threading::Signal<void(const std::string&, const marl::video::VideoFrame&)>;
  using CursorDeliverySignal =
      marl::base::threading::Signal<void(const std::string&, const marl::video::CursorFrame&)>;
  using RotateSizeSignal = marl::base::threading::Signal<void(int, int, marl::video::RotationMode)>;
  using SubscribeRequestSignal =
      marl::base::threading::Signal<void(int, marl::video::VideoType, const std::vector<int>&, const std::vector<int>&)>;

  marl::base::threading::AsyncSignal<std::string> onCameraCaptureFailed;
  marl::base::threading::AsyncSignal<std::string> onImageCaptureFailed;
  marl::base::threading::AsyncSignal<> onShareCaptureFailed;
  marl::base::threading::AsyncSignal<> onShareCaptureResume;
  marl::base::threading::AsyncSignal<> onShareCapturePause;
  marl::base::threading::AsyncSignal<marl::video::VideoScreenInfo> onVideoScreenInfo;
  marl::base::threading::AsyncSignal<marl::video::Resolution> onWindowSizeChanged;

  std::shared_ptr<FrameDeliverySignal> onVideoFrameDelivery = std::make_shared<FrameDeliverySignal>();
  std::shared_ptr<CursorDeliverySignal> onCursorFrameDelivery = std::make_shared<CursorDeliverySignal>();
  std::shared_ptr<RotateSizeSignal> onRotateStreamSizeChanged = std::make_shared<RotateSizeSignal>();
  std::shared_ptr<SubscribeRequestSignal> onSubscribeStreamRequest = std::make_shared<SubscribeRequestSignal>();

  VideoStreamManager(std::shared_ptr<FrameManager> frameManager,
                     std::shared_ptr<marl::base::threading::Executor> videoExecutor);
  ~VideoStreamManager();
  VideoStreamManager(const VideoStreamManager&) = delete;
  VideoStreamManager& operator=(const VideoStreamManager&) = delete;

  void SetEfxVideoFrameManager(std::shared_ptr<EfxVideoFrameManager> efxFrameManager);
  void Init();
  void Uninit();

  std::shared_ptr<VideoStream> GetVideoStream(int streamNodeId) const;
  template <typename T>
  std::shared_ptr<T> GetVideoStreamAs(int streamNodeId) const {
    return std::dynamic_pointer_cast<T>(GetVideoStream(streamNodeId));
  }
  int FindSourceNodeId(const SourceKey& key) const;
  int GetCameraSourceNodeId(const std::string& deviceId) const;
  int GetShareSourceNodeId() const;
  int GetImageSourceNodeId(const std::string& filePath) const;
  int GetRemoteSourceNodeId(int talkId, int id, marl::video::VideoType type) const;
  void DumpVideoStreamInfo();

  // Node ids are process-wide and never reused; the first is 1.
  static int GenerateStreamNodeId();
  std::shared_ptr<EfxFilterStream> CreateEfxFilterStream();
  std::shared_ptr<RotateFilterStream> CreateRotateFilterStream();
  std::shared_ptr<FrameLayoutFilterStream> CreateFrameLayoutFilterStream(const marl::video::FrameLayoutInfo& layout);
  std::shared_ptr<FaceDetectFilterStream> CreateFaceDetectFilterStream(const std::string& deviceId);
  std::shared_ptr<FaceFocusFilterStream> CreateFaceFocusFilterStream(int talkId, int userId);
  std::shared_ptr<MaskToGrayFilterStream> CreateMaskToGrayFilterStream();
  std::shared_ptr<SinkStream> CreateSinkStream(const std::string& streamId, bool isShare);
  void AddVideoFrameDeliverySink(const std::shared_ptr<SinkStream>& sink, bool isShare);
  void AddCursorFrameDeliverySink(const std::shared_ptr<SinkStream>& sink);
  void AddRotateStreamSizeChangedSink(const std::shared_ptr<RotateFilterStream>& rotate);
  void ReleaseVideoStream(int streamNodeId, bool isSink);
  void CacheShareFrame(const std::string& streamId, const marl::video::VideoFrame& frame);
  void ReleaseCacheShareFrame(const std::string& streamId);

  // Capture sources.
  void StartCameraCapture(const std::string& deviceId, const marl::video::CameraInfo& info);
  bool IsCameraCaptureStarted(const std::string& deviceId);
  void StopCameraCapture(const std::string& deviceId);
  void StartImageCapture(const std::string& filePath, const marl::video::ImageInfo& info);
  bool IsImageCaptureStarted(const std::string& filePath);
  void StopImageCapture(const std::string& filePath);
  void StartShareCapture(const marl::video::ShareInfo& info, bool cursorSplit);
  bool IsShareCaptureStarted();
  void StopShareCapture();
  void SetExcludeWindows(const std::vector<long long>& excludeWindows);
  void SetIncludeWindows(const std::vector<long long>& includeWindows);
  bool IsShareCursorSplit();
  void UpdateCaptureFrameRate(int frameRate);
  std::vector<int> GetSourceRelateStream(int sourceNodeId);
  void ReleaseSourceStream(int sourceNodeId);
  std::shared_ptr<CameraSourceStream> GetCameraSourceStream(int streamNodeId) const;
  std::shared_ptr<RemoteSourceStream> GetRemoteSourceStream(int streamNodeId) const;
  std::shared_ptr<ShareSourceStream> GetShareSourceStream(int streamNodeId) const;
  std::shared_ptr<SinkStream> GetSinkStream(int streamNodeId) const;
  std::shared_ptr<SinkStream> GetSinkStreamByName(const std::string& streamId) const;
  std::shared_ptr<VideoStream> FirstStreamOfType(const std::vector<int>& ids, VideoStreamType type) const;

  // Local chains; each start answers the sink's stream id (empty when the
  // capture is not running).
  std::string StartCameraPreview(const std::string& deviceId);
  void StopCameraPreview(const std::string& deviceId);
  bool IsCameraUsed(const std::string& deviceId);
  std::string StartCameraStream(int talkId, int userId, const std::string& deviceId);
  void StopCameraStream(int talkId, const std::string& deviceId);
  std::string StartCameraShare(int talkId, const std::string& deviceId);
  void PauseCameraShare(int talkId, const std::string& deviceId);
  void ResumeCameraShare(int talkId, const std::string& deviceId);
  void StopCameraShare(int talkId, const std::string& deviceId);
  std::string StartShareStream(int talkId, bool isSvc);
  void StopShareStream(int talkId);
  std::string StartImageStream(int talkId, const std::string& filePath);
  void StopImageStream(int talkId, const std::string& filePath);

  // Frame layouts: several cameras composed into one frame, one filter per
  // distinct layout, shared by a preview and streams of equal layouts.
  std::string StartFrameLayoutPreview(const marl::video::FrameLayoutInfo& layoutInfo);
  void StopFrameLayoutPreview(const marl::video::FrameLayoutInfo& layoutInfo);
  std::string StartFrameLayoutStream(int talkId, const marl::video::FrameLayoutInfo& layoutInfo);
  void StopFrameLayoutStream(int talkId, const marl::video::FrameLayoutInfo& layoutInfo);
  void UpdateFrameLayout(const marl::video::FrameLayoutInfo& oldLayout, const marl::video::FrameLayoutInfo& newLayout);
  std::shared_ptr<FrameLayoutFilterStream> FindFrameLayoutFilterStream(const marl::video::FrameLayoutInfo& layout) const;

  // Received streams: the peer stream of a talk, receive and bypass streams
  // by ssrc, and the streams of a talk's subscriptions.
  void StartPeerRecvStream(int talkId, int videoType);
  void StopPeerRecvStream(int talkId, int videoType);
  std::string CreateBypassStream(int talkId, int type, int ssrc);
  void ReleaseBypassStream(int talkId, int type, int ssrc);
  void OnSubscribeRequest(int talkId, int type, const std::vector<SubscribeRequestItem>& subInfo,
                          const std::vector<SubscribeRequestItem>& unSubInfo);

  // Effects: the framework's configuration (a test file named by
  // "video.efx.config_file" replaces it when it is valid JSON of at most
  // 1 MiB) and the settings of the "direct_out" effects filters.
  void InitEfx(const std::string& config);
  void SetEffectConfig(const std::string& effectName, const std::string& config);
  void SetEffectEnable(const std::string& groupName, const std::string& effectName, bool enable);
  void LocalSetEffectConfig(const std::string& effectName, const std::string& config);
  void LocalSetEffectEnable(const std::string& effectName, bool enable);
  void LocalSetParam(const std::string& effectName, const std::string& param);
  bool IsEffectSupport(const std::string& effectName, const std::string& supportEffect);
  // The test file's configuration, compact, when the key names a usable file.
  bool ReadEfxTestConfig(std::string& config);

  // Face-focus settings, kept by the talk stream manager.
  void SetFaceDetectEnable(bool enable);
  void SetFocusSubscribeItem(int talkId, const marl::video::SubscribeItem& item);
  void SetLocalPlayVideoInfo(int talkId, const std::vector<int>& selectedUserId);
  void SetCurrentLayout(int talkId, int layout);
  void UpdateFaceFocusEnable(int talkId, const std::vector<marl::video::UserInfo>& updates,
                             const std::vector<int>& removes);
  void ClearTalkStreamInfo(int talkId);

  // Frames and cursors posted from outside into a source; a missing source
  // is logged for the first post and every 300th of each operation.
  void PostVideoFrame(const std::string& deviceId, const marl::video::VideoFrame& frame);
  void PostImageFrame(const std::string& filePath, const marl::video::VideoFrame& frame);
  void PostShareFrame(const marl::video::VideoFrame& frame);
  void PostCursorFrame(const marl::video::CursorFrame& frame);
  void PostRemoteVideoFrame(int talkId, int userId, int type, const marl::video::VideoFrame& frame);
  void PostLocalVideoFrame(int talkId, int ssrc, int type, const marl::video::VideoFrame& frame);
  void PostRemoteCursorFrame(int talkId, int userId, int type, const marl::video::CursorFrame& frame);
  // Cursor state kept with a sink (empty frame and false without one).
  marl::video::CursorFrame GetSinkCursorFrame(const std::string& streamId) const;
  void SetSinkCursorFrame(const std::string& streamId, const marl::video::CursorFrame& frame);
  bool GetSinkCursorHideState(const std::string& streamId) const;
  void SetVideoCursorHideState(const std::string& streamId, bool hide);
  // Cursor network records of the share (version 1), read on the
  // cursor-split strand.
  void PushCursorNetData(int version, const std::vector<uint8_t>& data);
  void PushCustomSessionCursorNetData(int talkId, int ssrc, int version, const std::vector<uint8_t>& data);

  // Capture module queries.
  void SetCaptureQualityTimeInterval(int millisecond);
  std::string GetCaptureQuality();
  std::vector<marl::camera_device::DeviceInfo> EnumCameraList();

  // The last share frame as a pool frame of the caller's own (registered
  // like the module's allocated frames); the empty frame when none is cached.
  marl::video::VideoFrame GetLastShareFrame();
  std::string GetLastShareStreamId() const;
  std::shared_ptr<videoefx::IMaskToGray> GetMaskToGrayProcessor() const { return m_maskToGray; }
  void SetMaskToGrayProcessor(std::shared_ptr<videoefx::IMaskToGray> processor) { m_maskToGray = std::move(processor); }
  std::shared_ptr<TalkStreamManager> GetTalkStreamManager() const { return m_talkStreamManager; }
  // The node id a sink's stream id maps to, 0 when none.
  int GetSinkNodeId(const std::string& streamId) const;
  std::unordered_map<std::string, int> GetStreamIdMap() const { return m_streamIdMap; }

 private:
  void RegisterNode(const std::shared_ptr<VideoStream>& node);
  void RegisterSource(const std::shared_ptr<VideoStream>& source, const SourceKey& key);
  // A registered source of `key` whose capture did not start is released
  // before a new one is made.
  bool ReleaseStaleSource(const SourceKey& key);
  // Registers a camera or picture source, forwards its failure (the device id
  // or path) to the manager signal `forward`, and starts it.
  void StartFailingSource(const std::shared_ptr<VideoStream>& source, const SourceKey& key,
                          marl::base::threading::AsyncSignal<std::string>& failed,
                          marl::base::threading::AsyncSignal<std::string> VideoStreamManager::*forward, const char* name);
  enum PostKind { kPostVideo, kPostImage, kPostShare, kPostCursor, kPostRemoteCursor, kPostRemote, kPostLocal, kPostKinds };
  std::shared_ptr<VideoStream> PostTarget(int sourceNodeId, PostKind kind);
  void PostFrame(int sourceNodeId, PostKind kind, const char* tag, const marl::video::VideoFrame& frame);
  // The frame-log line of received cursor records.
  void LogCursorNetData(const std::string& tag, std::size_t size);
  // Unlinks and releases the rotate filter of `source` that feeds `sink`, and
  // the sink (share and picture streams own one rotate filter each).
  void ReleaseOwnRotateChain(const std::shared_ptr<VideoStream>& source, const std::shared_ptr<VideoStream>& sink);
  std::vector<std::shared_ptr<EfxFilterStream>> DirectOutFilters() const;
  marl::video::FrameLayoutInfo ResolveLayout(const marl::video::FrameLayoutInfo& layout) const;
  std::string StartFrameLayout(const std::string& id, const marl::video::FrameLayoutInfo& layoutInfo, int talkId,
                               bool preview);
  void StopFrameLayout(const std::string& id, const marl::video::FrameLayoutInfo& layoutInfo, const char* reason);
  void RunWindowTask(const std::vector<long long>& windows, bool exclude);
  std::unordered_map<int, std::shared_ptr<VideoStream>> NodeMapCopy() const;
  void ReleaseCachedShareFrameLocked();
  void ReleaseCachedShareReferenceLocked();  // the cache's reference only; the record stays

  std::shared_ptr<videoefx::IMaskToGray> m_maskToGray;
  std::shared_ptr<FrameManager> m_frameManager;
  CaptureLogSink m_captureLogSink;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::base::threading::Executor> m_videoExecutor;
  std::shared_ptr<marl::base::threading::StrandExecutor> m_cursorSplitStrand;
  mutable std::mutex m_nodeMapMutex;
  std::unordered_map<int, std::shared_ptr<VideoStream>> m_nodeMap;
  mutable std::mutex m_sourceMapMutex;
  std::unordered_map<int, SourceKey> m_sourceMap;
  std::unordered_map<std::string, int> m_streamIdMap;
  std::shared_ptr<EfxVideoFrameManager> m_efxFrameManager;
  std::shared_ptr<TalkStreamManager> m_talkStreamManager;
  std::weak_ptr<marl::video_profile::VideoProfile> m_videoProfile;
  std::unordered_map<int, Connections> m_connectionMap;
  std::atomic<bool> m_faceDetectEnable{false};
  mutable std::mutex m_shareFrameMutex;
  marl::video::VideoFrame m_cacheShareFrame;
  std::string m_cacheShareStreamId;
  // Held for the whole of every graph-changing operation, so that a second
  // one cannot interleave while the first awaits a task.
  marl::base::threading::FiberRecursiveMutex m_graphMutex;
  std::atomic<uint64_t> m_missingPosts[kPostKinds] = {};
};

}  // namespace marl::business::talk::media::video
