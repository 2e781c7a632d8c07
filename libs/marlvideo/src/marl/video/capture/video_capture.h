#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/capture/capture_frame_sink.h"
#include "marl/video/capture/capture_source_factory.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class FrameManager;

// One capture-module source (camera, picture or screen/window) and the frame
// sink registered with it. Frames and cursor information are re-emitted on
// `onFrame` and `onCursor` on the delivery thread; the source's events on the
// asynchronous signals, delivered on the executors the listeners chose.
// Always owned by a shared pointer; call Init once it is. Open, stop and
// the setters run on the owner's executor. Destruction stops the source,
// detaches the sink and destroys the source before the sink is freed.
class VideoCapture : public zrtc::zxcapture::IVideoCaptureSourceEventSink,
                     public std::enable_shared_from_this<VideoCapture> {
 public:
  using FrameSignal = CaptureFrameSink::FrameSignal;
  using CursorSignal = CaptureFrameSink::CursorSignal;
  using RectSignal = marl::base::threading::Signal<void(int, int, const marl::video::ScreenRect&)>;

  FrameSignal onFrame;
  CursorSignal onCursor;
  marl::base::threading::AsyncSignal<> onCaptureFailed;
  marl::base::threading::AsyncSignal<> onCaptureResume;
  marl::base::threading::AsyncSignal<> onCapturePause;
  marl::base::threading::AsyncSignal<> onCaptureMagFailed;
  // Window captures only: (talk id, capture user id, captured window).
  RectSignal onWindowRect;

  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // Source events, on the capture module's source thread.
  void OnCaptureFailed() override;
  void OnCaptureResume() override;
  void OnCaptureRectChange(const zrtc::zxcapture::VideoScreenInfo& info) override;
  void OnWindowRectChangeToUI(const zrtc::zxcapture::VideoScreenInfo& info) override;
  void OnCapturePause() override;
  void OnCaptureMagFailed() override;
  ~VideoCapture() override;

  // Builds the frame sink, relays its signals and attaches it to the source.
  virtual void Init();
  // 0 camera, 1 picture, 2 window.
  virtual int GetCaptureType() const = 0;
  // Stops the source.
  virtual void StopCapture();

  bool AddVideoFrameDeliverySink(const std::shared_ptr<zrtc::zxcapture::IVideoFrameDeliverySink>& sink);
  bool RemoveVideoFrameDeliverySink(const std::shared_ptr<zrtc::zxcapture::IVideoFrameDeliverySink>& sink);
  // 1, 2 and 3 reach the source; anything else becomes 0.
  void SetMirrorType(int mirror);
  void SetCaptureUserId(int userId);
  bool SetOrientation(int orientation);
  // Stored; passed to the source when it has one.
  void SetScreenDetectDirtyRegion(bool open);

  zrtc::zxcapture::IVideoCaptureSource* GetCaptureSource() const { return m_captureSource; }
  int GetTalkId() const { return m_talkId; }
  marl::video::VideoType GetType() const { return m_type; }
  bool IsPaused() const { return m_paused; }
  int GetCaptureWidth() const { return m_captureWidth; }
  int GetCaptureHeight() const { return m_captureHeight; }
  int GetCaptureFrameRate() const { return m_captureFrameRate; }

 protected:
  VideoCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager);
  // Makes the source; throws MarlException 900599 "unknown" on failure.
  void CreateSource(CaptureSourceKind kind);
  // Stops the source, detaches the sink, drops the connections and destroys
  // the source. Idempotent; derived destructors call it first so that no
  // event reaches a half-destroyed object.
  void ShutdownSource();

  zrtc::zxcapture::IVideoCaptureSource* m_captureSource = nullptr;
  marl::video::VideoType m_type;
  int32_t m_captureWidth = 0;
  int32_t m_captureHeight = 0;
  int32_t m_captureFrameRate = 0;
  std::atomic<bool> m_paused{false};
  std::shared_ptr<CaptureFrameSink> m_sink;
  std::shared_ptr<FrameManager> m_frameManager;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  int32_t m_talkId;
  std::atomic<int32_t> m_captureUserId{0};
  bool m_detectDirtyRegion = false;

 private:
  std::shared_ptr<CaptureSourceFactory> m_sourceFactory;
};

}  // namespace marl::business::talk::media::video
