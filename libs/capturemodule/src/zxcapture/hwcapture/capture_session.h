#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "zxcapture/hwcapture/frame_rate_controller.h"
#include "zxcapture/hwcapture/hw_scalar.h"
#include "zxcapture/hwcapture/hw_types.h"
#include "zxcapture/hwcapture/screen_dup.h"
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {

class CaptureSessionImpl;

// The client's handle on a capture session. Init, StartCapture, StopCapture
// and SetFrameRate run on the session's work thread and wait for it; they
// must not be called from a callback (which runs on that thread).
class CaptureSession {
 public:
  using BackendFactory =
      std::function<std::shared_ptr<ScreenDup>(const CaptureConfig&, CaptureCallback*, std::shared_ptr<WorkHandler>)>;

  // Without a factory the X11 display stream is used.
  explicit CaptureSession(BackendFactory factory = nullptr);
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  bool Init(const CaptureConfig& config, CaptureCallback* client);
  bool StartCapture();
  bool StopCapture();
  bool SetFrameRate(int fps);
  Frame TakeFrame();
  CursorInfo GetCursorInfo();
  Frame GetCursorImage();

 private:
  std::shared_ptr<CaptureSessionImpl> impl_;
};

class CaptureSessionImpl final : public CaptureCallback, public std::enable_shared_from_this<CaptureSessionImpl> {
 public:
  CaptureSessionImpl(CaptureSession* owner, CaptureSession::BackendFactory factory);
  ~CaptureSessionImpl() override;
  // Starts the work thread.
  void Begin();
  // Stops capture, the work handler and joins the thread.
  void Shutdown();

  bool Init(const CaptureConfig& config, CaptureCallback* client);
  bool StartCapture();
  bool StopCapture();
  bool SetFrameRate(int fps);
  Frame TakeFrame();
  CursorInfo GetCursorInfo();
  Frame GetCursorImage();

  void OnFrameAvailable(CaptureSession* session) override;
  void OnCursorChanged(CaptureSession* session, bool positionChanged, bool imageChanged) override;
  void OnCaptureStatusChanged(CaptureSession* session, CaptureStatus status) override;
  void OnCaptureAreaChanged(CaptureSession* session, int32_t x, int32_t y, uint32_t width, uint32_t height) override;

 private:
  bool InitScreendupDisplay();
  void SetNewCaptureFrame(Frame frame);

  bool started_ = false;
  CaptureSession* owner_;
  CaptureSession::BackendFactory factory_;
  CaptureCallback* client_ = nullptr;
  CaptureConfig config_;
  std::shared_ptr<WorkHandler> handler_;
  std::shared_ptr<std::thread> thread_;
  std::shared_ptr<FrameRateController> controller_;
  std::mutex mutex_;
  Frame latest_;
  Frame last_;
  std::shared_ptr<Task> repeatToken_;
  CursorInfo cursorInfo_;
  Frame cursorImage_;
  int32_t areaX_ = 0, areaY_ = 0;
  uint32_t areaW_ = 0, areaH_ = 0;
  std::shared_ptr<ScreenDup> backend_;
  std::unique_ptr<AutoObjectPool<GraphicBuffer>> pool_;
  std::shared_ptr<HwScalar> scaler_;
  GraphicBuffer exportDescriptor_;
};

// True unless HWCAPTURE_ENABLE_SCK is exactly "0".
bool StreamBackendEnabled();

}  // namespace zrtc::zxcapture::hwcapture
