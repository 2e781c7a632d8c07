#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/capture/capture_source_factory.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_frame_types.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class CaptureFrameSink;
class FrameManager;
class VideoFrameMemoryPool;

// Source kinds of a stream-graph capture.
inline constexpr int kSourceCamera = 1;
inline constexpr int kSourceShare = 2;
inline constexpr int kSourceImage = 3;

// The delivery sink of a graph capture: each frame becomes a VideoFrame under
// a frame-manager reference for the time of the emission (share frames
// reference the retained delivery frame, others are copied into the pool),
// each cursor a pooled CursorFrame. Runs on the capture module's threads.
class CaptureSink final : public zrtc::zxcapture::IVideoFrameDeliverySink {
 public:
  using FrameSignal = marl::base::threading::Signal<void(const marl::video::VideoFrame&)>;
  using CursorSignal = marl::base::threading::Signal<void(const marl::video::CursorFrame&)>;

  std::shared_ptr<FrameSignal> onVideoFrame = std::make_shared<FrameSignal>();
  std::shared_ptr<CursorSignal> onCursorFrame = std::make_shared<CursorSignal>();

  CaptureSink(int sourceType, std::string description, std::shared_ptr<VideoFrameMemoryPool> pool,
              std::shared_ptr<FrameManager> frameManager);
  ~CaptureSink() override;

  void OnFrameIncoming(const zrtc::zxcapture::VideoDeliveryFrame& frame) override;
  void OnCursorInfoIncoming(const zrtc::zxcapture::CursorDeliveryInfo& info) override;
  uint64_t FrameCount() const { return m_frameCount; }

 private:
  const int m_sourceType;
  const std::string m_description;
  std::shared_ptr<VideoFrameMemoryPool> m_memoryPool;
  std::shared_ptr<FrameManager> m_frameManager;
  class DeliveryLog;

  std::shared_ptr<CaptureFrameSink> m_converter;
  marl::base::threading::ScopedSignalConnection m_converterConnection;
  uint64_t m_frameCount = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::unique_ptr<DeliveryLog> m_deliveryLog;
};

// One capture-module source of a graph source stream: made through the
// capture-source factory at Init, destroyed at Uninit; its events become
// asynchronous signals, its frames and cursors the synchronous ones. Call
// order: factory, ConnectToDeliverySink, Start ... Stop,
// DisconnectToDeliverySink, DestroyInstance. Always owned by a shared_ptr.
class SourceStreamCapture : public zrtc::zxcapture::IVideoCaptureSourceEventSink,
                            public std::enable_shared_from_this<SourceStreamCapture> {
 public:
  using FrameSignal = CaptureSink::FrameSignal;
  using CursorSignal = CaptureSink::CursorSignal;

  marl::base::threading::AsyncSignal<> onCaptureFailed;
  marl::base::threading::AsyncSignal<> onCaptureResume;
  marl::base::threading::AsyncSignal<> onCapturePause;
  marl::base::threading::AsyncSignal<> onCaptureMagFailed;
  marl::base::threading::AsyncSignal<zrtc::zxcapture::VideoScreenInfo> onCaptureRectChange;
  marl::base::threading::AsyncSignal<zrtc::zxcapture::VideoScreenInfo> onWindowRectChangeToUI;
  std::shared_ptr<FrameSignal> onVideoFrame = std::make_shared<FrameSignal>();
  std::shared_ptr<CursorSignal> onCursorFrame = std::make_shared<CursorSignal>();

  void OnCaptureFailed() override;
  void OnCaptureResume() override;
  void OnCaptureRectChange(const zrtc::zxcapture::VideoScreenInfo& info) override;
  void OnWindowRectChangeToUI(const zrtc::zxcapture::VideoScreenInfo& info) override;
  void OnCapturePause() override;
  void OnCaptureMagFailed() override;
  // Unwires and destroys a source still held: a capture that failed to start
  // is never uninitialised by its stream's stop.
  ~SourceStreamCapture() override;
  virtual bool StartSourceStreamCapture() = 0;
  virtual void StopSourceStreamCapture() = 0;

  void SetFrameManager(std::shared_ptr<FrameManager> frameManager) { m_frameManager = std::move(frameManager); }
  // Throws MarlException 900599 "unknown" when no source can be made.
  void Init();
  void Uninit();
  int SourceType() const { return m_sourceType; }
  const std::string& Description() const { return m_description; }

 protected:
  SourceStreamCapture(int sourceType, std::string description);
  void StopSource(const char* line);

  std::shared_ptr<CaptureSink> m_captureSink;
  zrtc::zxcapture::IVideoCaptureSource* m_captureSource = nullptr;
  std::shared_ptr<FrameManager> m_frameManager;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  const int m_sourceType;
  const std::string m_description;

 private:
  std::shared_ptr<CaptureSourceFactory> m_sourceFactory;
};

class CameraSourceCapture final : public SourceStreamCapture {
 public:
  CameraSourceCapture(std::string cameraId, const marl::video::CameraInfo& info);
  bool StartSourceStreamCapture() override;
  void StopSourceStreamCapture() override;

 private:
  int m_width;
  int m_height;
  int m_frameRate;
  const std::string m_cameraId;
};

class ImageSourceCapture final : public SourceStreamCapture {
 public:
  ImageSourceCapture(std::string path, const marl::video::ImageInfo& info);
  bool StartSourceStreamCapture() override;
  void StopSourceStreamCapture() override;

 private:
  int m_width;
  int m_height;
  const std::string m_path;
};

class ShareSourceCapture final : public SourceStreamCapture {
 public:
  explicit ShareSourceCapture(const marl::video::ShareInfo& info);
  bool StartSourceStreamCapture() override;
  void StopSourceStreamCapture() override;
  bool SetNotFilterHandles(const long long* handles, unsigned count);
  bool SetNotNecessaryHandles(const long long* handles, unsigned count);
  void UpdateCaptureFrameRate(int frameRate);

 private:
  long long m_handle;
  int m_width;
  int m_height;
  int m_frameRate;
  std::string m_coverImgFile;
  marl::video::ScreenRect m_clipRect;
  bool m_whiteBoardShare;
  bool m_excludeAppWindow;
  bool m_monitorFilterSelfProcess;
  bool m_singleWindowShare;
  bool m_cursorSplit;
};

}  // namespace marl::business::talk::media::video
