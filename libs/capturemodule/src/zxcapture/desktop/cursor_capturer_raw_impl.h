// The X11 cursor backend on Linux (XFixes image, pointer queries), under the name its callers know.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "rtckit/modules/desktop_capture/mouse_cursor.h"
#include "rtckit/modules/desktop_capture/mouse_cursor_monitor.h"
#include "zxcapture/video/cursor/cursor_capturer_raw.h"

namespace zrtc::zxcapture {

// A whole-desktop cursor monitor that reports synchronously, on the calling
// thread, through webrtc::MouseCursorMonitor::Callback.
class DesktopCursorMonitor {
 public:
  virtual ~DesktopCursorMonitor() = default;
  virtual void Init(webrtc::MouseCursorMonitor::Callback* callback, webrtc::MouseCursorMonitor::Mode mode) = 0;
  // In SHAPE_AND_POSITION mode: reports the pointer position minus the
  // origin on every call.
  virtual void CaptureCursorPosition(int32_t originX, int32_t originY) = 0;
  // Reports the cursor image scaled by `scale` when it differs from the one
  // last taken by this monitor.
  virtual void CaptureCursorShape(float scale) = 0;
};

// The monitor over the calling thread's X connection (XFixes, QueryPointer).
std::unique_ptr<DesktopCursorMonitor> CreateX11CursorMonitor();

// The cursor backend of the window-list path. Every operation runs on the
// cursor timer's thread; the monitor reports from inside the captures.
class CursorCapturerRawMacImpl final : public CursorCapturerRaw, public webrtc::MouseCursorMonitor::Callback {
 public:
  using MonitorFactory = std::function<std::unique_ptr<DesktopCursorMonitor>()>;

  explicit CursorCapturerRawMacImpl(MonitorFactory factory = nullptr);
  ~CursorCapturerRawMacImpl() override;

  int32_t Start() override;
  void Stop() override;
  // Always 0; the record's code holds the outcome (0, -801 … -805).
  int32_t Capture(std::unique_ptr<CursorCapturerResult>& result) override;
  void SetWindowRect(const webrtc::DesktopRect& rect) override;

  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState state,
                             const webrtc::DesktopVector& position) override;
  void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;

  uint32_t eventCounter() const { return eventCounter_; }
  void SetEventCounterForTesting(uint32_t value) { eventCounter_ = value; }

 private:
  void Count();

  MonitorFactory factory_;
  std::unique_ptr<DesktopCursorMonitor> monitor_;
  std::unique_ptr<webrtc::MouseCursor> cursor_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  uint32_t eventCounter_ = 0;
  bool shapeChanged_ = false;
  bool windowRectSet_ = false;
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int32_t shapePacing_ = 0;
};

}  // namespace zrtc::zxcapture
