#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/os/x11_display_watcher.h"
#include "zxcapture/hwcapture/frame_rate_controller.h"
#include "zxcapture/hwcapture/hw_scalar.h"
#include "zxcapture/hwcapture/hw_types.h"
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {

struct DirtyRect {
  int32_t x, y, width, height;
};

// A capture backend of the session.
class ScreenDup {
 public:
  virtual ~ScreenDup() = default;
  virtual bool StartCapture() = 0;
  virtual bool StopCapture() = 0;
  virtual bool SetFrameRate(int fps) = 0;
  virtual Frame TakeFrame() = 0;
  virtual Frame GetCursorImage() = 0;
  virtual CursorInfo GetCursorInfo() = 0;
  virtual Frame AllocateFrame(const GraphicBuffer& descriptor) = 0;
  virtual Frame MapFrame(const Frame& frame) = 0;
  virtual int GetRotation() = 0;
  virtual std::shared_ptr<HwScalar> CreateScaler() = 0;
  virtual bool CompositeCursor(const Frame& frame) = 0;
  virtual bool CanPassThrough() = 0;
  virtual bool ComposesCursor() = 0;
  virtual bool SupportsDirtyRects() = 0;
  virtual std::vector<DirtyRect> GetDirtyRects() = 0;
  virtual bool NeedsFramePacing() = 0;
  virtual bool Init() = 0;
};

// Bounds of a display by its id (RandR output id); false when absent.
bool DisplayBounds(uint32_t display, int* x, int* y, int* width, int* height, double* refresh = nullptr);

// A display's bounds in pixels.
struct DisplayArea {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
// Bounds given in points times the display's scale: each value narrowed to
// float, multiplied, narrowed to float again and truncated. A scale of 0 (the
// display has no screen any more) gives zeros. X11 bounds are pixels already:
// scale 1.
DisplayArea PixelBoundsOf(double x, double y, double width, double height, float scale);
// The cursor record for a pointer position and hot spot in points of the
// global desktop space, over a display `area` in pixels: the image's top-left
// corner relative to the area's left (or right, for a negative width) and top
// edge, all in pixels.
CursorInfo CursorInfoAt(double pointerX, double pointerY, double hotX, double hotY, float scale,
                        const DisplayArea& area, int32_t imageWidth, int32_t imageHeight);
// The cursor polling rate for a display refreshing at `refreshHz` (0 when
// unknown): that rate, but 30 when it is 30 or less; and the timer interval
// for a rate, 1 s over the rate truncated to an integer.
float CursorRateFor(double refreshHz);
std::chrono::nanoseconds CursorPollInterval(float rate);

// Reports the watched display's bounds at creation and after every RandR
// change of the configuration (the session drops repeated areas).
class DisplayConfig : public std::enable_shared_from_this<DisplayConfig> {
 public:
  static std::shared_ptr<DisplayConfig> Create(uint32_t display, std::shared_ptr<WorkHandler> handler,
                                               CaptureCallback* callback);
  ~DisplayConfig();
  void NotifyDisplayArea();
  void OnDisplayConfigChanged();

 private:
  DisplayConfig(uint32_t display, std::shared_ptr<WorkHandler> handler, CaptureCallback* callback);

  std::shared_ptr<WorkHandler> handler_;
  uint32_t display_;
  CaptureCallback* callback_;
  std::unique_ptr<beamora::os::X11DisplayWatcher> watcher_;
};

// Polls the X cursor (XFixes image, pointer position) on the work thread at
// the display's refresh rate, at least 30 Hz.
class NSCursorCapturer {
 public:
  NSCursorCapturer(std::shared_ptr<WorkHandler> handler, CaptureCallback* callback);
  void SetCaptureForDisplay(uint32_t display);
  void StartCapture();
  void StopCapture();
  void CaptureOnce();
  // One poll's outcome from the samples taken: `cursor` the current image,
  // `pointer` the pointer position in pixels (none when it could not be
  // read), `area` the display's pixel bounds. Stores a changed image and
  // position and reports OnCursorChanged only when either changed.
  void OnSample(const beamora::os::X11CursorImage& cursor, const std::optional<std::pair<int, int>>& pointer,
                const DisplayArea& area);
  CursorInfo cursorInfo() const { return info_; }
  Frame cursorImage() const { return image_; }
  float rate() const { return rate_; }

 private:
  std::shared_ptr<WorkHandler> handler_;
  std::shared_ptr<TimerHandler> timer_;
  CaptureCallback* callback_;
  uint32_t display_ = 0;
  float rate_ = 30.0f;
  uint32_t lastSerial_ = 0;
  bool haveImage_ = false;
  bool imageUnreported_ = false;
  std::vector<uint32_t> lastPixels_;
  CursorInfo info_;
  Frame image_;
};

// What every pixel-buffer backend shares: the pending frame, export buffers,
// mapping and the scaler.
class ScreenDupPixelbuffer : public ScreenDup {
 public:
  ScreenDupPixelbuffer(const CaptureConfig& config, CaptureCallback* callback, std::shared_ptr<WorkHandler> handler);
  bool StartCapture() override { return true; }
  bool StopCapture() override;
  Frame TakeFrame() override;
  Frame GetCursorImage() override { return cursor_->cursorImage(); }
  CursorInfo GetCursorInfo() override { return cursor_->cursorInfo(); }
  Frame AllocateFrame(const GraphicBuffer& descriptor) override;
  Frame MapFrame(const Frame& frame) override;
  int GetRotation() override { return 0; }
  std::shared_ptr<HwScalar> CreateScaler() override { return CreateSoftScaler(); }
  bool CompositeCursor(const Frame&) override { return false; }
  bool CanPassThrough() override { return false; }
  bool ComposesCursor() override { return false; }
  bool SupportsDirtyRects() override { return false; }
  std::vector<DirtyRect> GetDirtyRects() override { return {}; }
  bool NeedsFramePacing() override { return false; }

  // A new frame of the stream (any thread).
  void OnFrameCapture(Frame frame);
  const CaptureConfig& config() const { return config_; }

 protected:
  std::mutex mutex_;
  std::shared_ptr<NSCursorCapturer> cursor_;
  std::shared_ptr<DisplayConfig> watcher_;
  CaptureConfig config_;
  CaptureCallback* callback_;
  std::shared_ptr<WorkHandler> handler_;
  std::shared_ptr<FrameCounter> counter_;
  Frame pending_;
};

// The X11 display stream: a thread that grabs the display with MIT-SHM at
// 1/frameRate into pooled pixel buffers, the cursor drawn in when asked.
// The thread is owned and joined; StartCapture answers after the first grab.
class ScreenDupCaptureKit final : public ScreenDupPixelbuffer {
 public:
  ScreenDupCaptureKit(const CaptureConfig& config, CaptureCallback* callback, std::shared_ptr<WorkHandler> handler);
  ~ScreenDupCaptureKit() override;

  bool Init() override;
  bool StartCapture() override;
  bool StopCapture() override;
  bool SetFrameRate(int fps) override;
  bool CanPassThrough() override { return true; }
  bool ComposesCursor() override { return true; }

 private:
  void Run();
  bool GrabOnce();
  void JoinThread();

  bool initialised_ = false;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  double refresh_ = 0;
  std::thread thread_;
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int firstGrab_ = 0;  // 0 waiting, 1 done, -1 failed
  std::atomic<int64_t> intervalNs_{33333333};
  std::unique_ptr<AutoObjectPool<beamora::os::PixelBuffer>> pool_;
};

}  // namespace zrtc::zxcapture::hwcapture
