#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/capture/capture_info.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::base::log {
class Logger;
}
namespace zrtc {
class IVideoEngine;
namespace zxcapture {
class CursorDeliveryInfo;
}
}  // namespace zrtc

namespace marl::camera_device {
class Device;
}

namespace marl::video_ai {
class VideoAi;
}

namespace marl::business::talk::media::video {

class CameraCapture;
class CaptureManager;
class FrameManager;
class ImageCapture;
class VideoCapture;
class VideoEfxManager;
class VideoFrameMemoryPool;

// The first-generation capture input of one talk and stream type. It owns at
// most one capture object (camera, picture or shared window), republishes
// every frame it delivers on `onCaptureFrame` and, while forwarding, hands
// frames and cursor frames to the engine frame input the session stored.
// With the cursor split from a shared screen it packs each visible cursor
// into a cursor network data record (`onCursorFrameNetData`).
//
// Threads: settings and capture control are called on the framework's logic
// executor (the module's fibers); StartShareCapture, StopCapture of a picture
// or a window, the window lists and the camera lookup each hold the calling
// fiber until their task has finished on the capture executor (or the
// strand). Open,
// close and pause-picture tasks run on the input's strand "marl.video.input".
// Frames and cursors arrive on the capture module's delivery threads and
// travel synchronously; the share relays and failure handlers run on the
// callback executor, the window rectangle on the logic executor.
//
// Always made by std::make_shared. Handlers and open tasks hold the input
// weakly; close tasks hold only the capture they stop.
class VideoInput : public std::enable_shared_from_this<VideoInput> {
 public:
  using VideoType = marl::video::VideoType;

  // All synchronous: handlers run on the emitting thread.
  marl::base::threading::Signal<void(int, int, VideoType, const marl::video::VideoFrame&)> onCaptureFrame;
  marl::base::threading::Signal<void(int, const marl::video::VideoScreenInfo&)> onVideoScreenInfo;
  marl::base::threading::Signal<void(int, VideoType)> onCaptureFailed;
  marl::base::threading::Signal<void(int, VideoType)> onCaptureResume;
  marl::base::threading::Signal<void(int, VideoType)> onCapturePause;
  // Never emitted.
  marl::base::threading::Signal<void(int, VideoType)> onCaptureMagFailed;
  // (talk id, type, camera id, picture path, or empty for a share)
  marl::base::threading::Signal<void(int, VideoType, const std::string&)> onCaptureStartFailed;
  marl::base::threading::Signal<void(int, const marl::video::Resolution&)> onWindowSizeChanged;
  marl::base::threading::Signal<void(int, int, marl::video::RotationMode)> onCaptureSizeChanged;
  marl::base::threading::Signal<void(int, int, const marl::video::ScreenRect&)> onShareRect;
  // One cursor network data record per emission.
  marl::base::threading::Signal<void(int, const std::vector<int8_t>&)> onCursorFrameNetData;

  // `userId` is -1 for AVC sessions and the default camera input.
  VideoInput(int talkId, VideoType type, std::shared_ptr<FrameManager> frameManager,
             std::shared_ptr<VideoFrameMemoryPool> pool, bool forcedCursorSplit, int userId, bool aiEnabled);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  // Settings.
  void SetCaptureExecutor(std::shared_ptr<marl::base::threading::Executor> executor);
  void SetEfxManager(std::shared_ptr<VideoEfxManager> manager);
  void SetCaptureManager(std::shared_ptr<CaptureManager> manager);
  void SetInputDeviceId(const std::string& deviceId);
  void SetCursorConfig(int canvasWidth, int canvasHeight, bool remap, int version);
  void SetFaceDetect(bool enable);
  void SetCaptureMirrorType(int mirror);
  void UpdateCaptureFrameRate(int frameRate);
  void SetScreenDetectDirtyRegion(bool open);
  void StartForward();
  void StopForward();
  // The session's engine; the input only locks it, under a small mutex.
  void SetEngineFrameInput(std::weak_ptr<zrtc::IVideoEngine> engine);

  // Effects (type 0 only). Without an effects manager both do nothing. While
  // bound, and unless "video.efx.enable" is true, camera frames go through
  // the manager's local handle and come back on its processed-frame signal;
  // processed frames of the local picture are emitted by every bound input.
  void BindEfxInstance();
  void UnbindEfxInstance();

  // Frame paths, on the delivering thread.
  void OnCaptureFrame(int talkId, int userId, VideoType type, const marl::video::VideoFrame& frame);
  void OnEfxFrame(int talkId, VideoType type, const marl::video::VideoFrame& frame);
  void SendFrameToEngine(const marl::video::VideoFrame& frame);

  // Capture control; "throws" means MarlException: 902821 a capture is
  // current, 900400 a bad request, 902822 the capture could not start.
  void StartVideoCapture(const CaptureInfo& info);   // throws
  void StartPreview(const CaptureInfo& info);  // throws
  void StartVideoCaptureImpl(const CaptureInfo& info, bool reopen);  // throws
  void StartShareCapture(const marl::video::ShareWindow& window, bool cursorSplit);  // throws
  void StopCapture();
  void Release();
  bool HasCapture() const;
  void SetIncludeWindows(const std::vector<int64_t>& handles);
  void SetNotNecessaryWindows(const std::vector<int64_t>& handles);
  void SetNotFilterProcess(const std::vector<int64_t>& processIds);
  void ConnectCaptureSink(const std::shared_ptr<VideoCapture>& capture);
  void DisconnectCaptureSink(const std::shared_ptr<VideoCapture>& capture);

  // Cursor path.
  void OnRecvCaptureCursorFrame(const zrtc::zxcapture::CursorDeliveryInfo& info);
  void WriteCursorNetData(const zrtc::zxcapture::CursorDeliveryInfo& info);
  void PostCursorFrame(int talkId, VideoType type, const marl::video::CursorFrame& frame);
  void SendCursorToEngine(const marl::video::CursorFrame& frame);

  // Pause picture of a share.
  void OnCapturePause();
  void OnCaptureResume();
  void StopImageCapture();
  void OnImageCaptureFrame(const marl::video::VideoFrame& frame);

  int GetTalkId() const { return m_talkId; }
  VideoType GetType() const { return m_type; }
  int GetUserId() const { return m_userId; }
  bool IsForwarding() const { return m_forwarding; }
  bool IsCursorSplit() const { return m_cursorSplit; }
  std::shared_ptr<VideoCapture> GetCurrentCapture() const;
  std::shared_ptr<VideoCapture> GetPauseCapture() const;
  // Sizes of the connection lists (capture sink, share, pause picture).
  std::size_t CaptureSinkConnectionCount() const;
  std::size_t ShareConnectionCount() const;
  std::size_t PauseConnectionCount() const;
  // Where the pause picture is read from.
  static std::string PausePicturePath();

 private:
  using ConnectionList = std::list<marl::base::threading::ScopedSignalConnection>;

  void OpenCamera(const std::shared_ptr<CameraCapture>& capture, const CaptureInfo& info, bool reopen);
  void OpenImage(const std::shared_ptr<ImageCapture>& capture, const std::string& path, int width, int height);
  void ConnectFailureHandler(const std::shared_ptr<VideoCapture>& capture, ConnectionList& list);
  void OnCaptureFailedEvent();
  // Clears the current capture when it is still `capture`.
  void ClearCaptureIf(const std::shared_ptr<VideoCapture>& capture);
  void CheckFrameSize(int width, int height, marl::video::RotationMode mode);
  void RunWindowTask(const std::vector<int64_t>& list, const char* name, int which);
  std::shared_ptr<zrtc::IVideoEngine> LockEngine() const;
  std::shared_ptr<VideoEfxManager> EfxManager() const;

  std::shared_ptr<marl::base::threading::Executor> m_strand;
  std::shared_ptr<marl::base::threading::Executor> m_captureExecutor;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<VideoFrameMemoryPool> m_memoryPool;
  mutable std::mutex m_efxMutex;
  std::shared_ptr<VideoEfxManager> m_efxManager;
  std::shared_ptr<marl::video_ai::VideoAi> m_videoAi;
  std::weak_ptr<marl::camera_device::Device> m_cameraDevice;
  std::shared_ptr<CaptureManager> m_captureManager;
  mutable std::mutex m_captureMutex;
  std::shared_ptr<VideoCapture> m_capture;
  std::shared_ptr<VideoCapture> m_pauseCapture;
  mutable std::mutex m_connectionsMutex;
  ConnectionList m_efxConnections;
  ConnectionList m_captureSinkConnections;
  ConnectionList m_shareConnections;
  ConnectionList m_pauseConnections;
  const int32_t m_talkId;
  const int32_t m_userId;
  mutable std::mutex m_deviceIdMutex;
  std::string m_deviceId;
  // Width in the high half, height in the low half.
  std::atomic<uint64_t> m_lastFrameSize{0};
  std::atomic<int32_t> m_captureFrameRate{0};
  std::atomic<bool> m_forwarding{false};
  std::atomic<bool> m_efxBound{false};
  std::atomic<bool> m_faceDetect{false};
  std::atomic<bool> m_enableRoi{false};
  const bool m_efxMirror = false;
  const bool m_forcedCursorSplit;
  std::atomic<bool> m_cursorSplit{false};
  std::atomic<int32_t> m_canvasWidth{0};
  std::atomic<int32_t> m_canvasHeight{0};
  std::atomic<bool> m_remap{false};
  std::atomic<int32_t> m_cursorVersion{0};
  bool m_useEfx = false;
  struct RateStats {
    std::mutex mutex;
    int64_t frames = 0;
    int64_t lastFrames = 0;
    int64_t lastTimeMs = -1;
  };
  RateStats m_captureRate;
  RateStats m_efxRate;
  std::atomic<uint64_t> m_cursorRecvCount{0};
  std::atomic<uint64_t> m_sendFrameCount{0};
  std::atomic<uint64_t> m_sendCursorCount{0};
  std::atomic<uint64_t> m_pauseFrameCount{0};
  std::atomic<uint64_t> m_cursorWriteFailures{0};
  mutable std::mutex m_engineMutex;
  std::weak_ptr<zrtc::IVideoEngine> m_engine;
  const VideoType m_type;
  std::atomic<int32_t> m_mirrorType{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
