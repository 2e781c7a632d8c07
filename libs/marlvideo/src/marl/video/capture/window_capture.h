#pragma once

#include <cstdint>

#include "marl/base/threading/async_signal.h"
#include "marl/video/capture/video_capture.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_stats_types.h"

namespace marl::business::talk::media::video {

// Hands a window list to `source` through `setter` ("SetNotFilterHandles" or
// "SetNotNecessaryHandles", named by `operation` in the log); true when the
// source answered 0, false (logged) without a source.
bool ForwardWindowHandles(zrtc::zxcapture::IVideoCaptureSource* source, marl::base::log::Logger& logger,
                          const char* operation, int (zrtc::zxcapture::IVideoCaptureSource::*setter)(void**, int),
                          const long long* handles, int count);

// A shared window or display. Open and the filter lists run on the owner's
// capture executor; the geometry events arrive on the capture module's source
// thread and are delivered on the executors the listeners chose. The window
// rectangle also reaches `onWindowRect` on the framework's logic executor.
// While paused, neither geometry signal fires.
class WindowCapture final : public VideoCapture {
 public:
  // Rectangles in left, top, right, bottom order.
  marl::base::threading::AsyncSignal<marl::video::VideoScreenInfo> onVideoScreenInfo;
  marl::base::threading::AsyncSignal<marl::video::Resolution> onWindowSizeChanged;

  // Makes the screen/window source; throws MarlException 900599 when it cannot.
  WindowCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager);
  ~WindowCapture() override;

  void Init() override;
  int GetCaptureType() const override { return 2; }

  // False without a source, for handle 0 or the handle already held, or when
  // the source does not start. Screens wider than 1920 or higher than 1080
  // are captured at 30 frames per second whatever was asked.
  bool OpenWindow(const marl::video::ShareWindow& window);
  void SetCursorSplit(bool split) { m_cursorSplit = split; }
  int64_t GetWindowHandle() const { return m_windowHandle; }
  bool SetNotFilterHandles(const long long* handles, int count);
  bool SetNotNecessaryHandles(const long long* handles, int count);
  // The source's result; -1 without a source.
  int SetAppIncludeProcess(const long long* processIds, int count);

  void OnCaptureRectChange(const zrtc::zxcapture::VideoScreenInfo& info) override;
  void OnWindowRectChangeToUI(const zrtc::zxcapture::VideoScreenInfo& info) override;

 private:
  std::atomic<int64_t> m_windowHandle{0};
  bool m_cursorSplit = false;
  int32_t m_lastWidth = 0;
  int32_t m_lastHeight = 0;
};

}  // namespace marl::business::talk::media::video
