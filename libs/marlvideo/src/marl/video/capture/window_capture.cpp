/*
 * Captures one window or display through the zx capture source and turns that source's geometry
 * callbacks into signals. OpenWindow translates a ShareWindow into source settings and starts the
 * source with this object as its callback. From then on, geometry changes arrive in the two On...
 * methods, which convert them and fire the signals unless capture is paused. Init must run once a
 * shared_ptr owns the object, because it links the rectangle signal to the onWindowRect callback.
 * The filter and process lists are copied into arrays of the type the source takes and passed
 * straight on.
 */
#include "marl/video/capture/window_capture.h"

#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::video {

namespace zx = zrtc::zxcapture;

namespace {

// Longest cover image path OpenWindow passes on: a size of 2048 is still set, 2049 is left out and
// the capture starts without it.
constexpr std::size_t kMaxCoverPathLength = 2048;
constexpr int kLargeScreenFrameRate = 30;

// Copies the edges by field name, so the result is left, top, right, bottom whatever order the zx
// struct declares them in.
marl::video::ScreenRect Reorder(const zx::ScreenRect& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Widens each 64-bit handle value into the pointer form the source's setters take. A null list or
// a count of zero or less gives an empty vector, not an error.
std::vector<void*> HandleArray(const long long* handles, int count) {
  std::vector<void*> out;
  for (int i = 0; handles != nullptr && i < count; ++i) {
    out.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(handles[i])));
  }
  return out;
}

}  // namespace

WindowCapture::WindowCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager)
    : VideoCapture(talkId, type, std::move(frameManager)) {
  CreateSource(CaptureSourceKind::Data);
}

// The source was given `this` as its callback, so it is shut down first, while this class's
// members and overrides still exist. Left to the base destructor, that would happen after they are
// gone.
WindowCapture::~WindowCapture() {
  ShutdownSource();
  m_windowHandle = 0;
  onVideoScreenInfo.DisconnectAll();
  onWindowSizeChanged.DisconnectAll();
}

void WindowCapture::Init() {
  VideoCapture::Init();
  // shared_from_this needs an owning shared_ptr, which does not exist yet inside the constructor;
  // hence this separate step. The signal is a member of this object, so a strong pointer in the
  // listener would make the object keep itself alive.
  std::weak_ptr<VideoCapture> weak = shared_from_this();
  m_connections.emplace_back(onVideoScreenInfo.Connect(
      [weak](const marl::video::VideoScreenInfo& info) {
        // The lock keeps the object alive for the length of the callback, and gives null once it
        // is gone. The static cast is valid because the weak pointer was taken from this very
        // WindowCapture.
        auto self = std::static_pointer_cast<WindowCapture>(weak.lock());
        if (!self) return;
        self->onWindowRect(self->m_talkId, self->m_captureUserId.load(), info.appRectInMonitor);
      },
      marl::base::threading::Fiber::GetLogicExecutor(), "video.SetWindowRect"));
}

bool WindowCapture::OpenWindow(const marl::video::ShareWindow& window) {
  if (m_captureSource == nullptr) {
    m_logger->Warn("capture source is null, open window capture fail, window {}", window.handle);
    return false;
  }
  if (window.handle == 0 || window.handle == m_windowHandle) return false;
  m_windowHandle = window.handle;
  m_logger->Info("Open window[{}] capture.", window.handle);
  // One source object serves each window in turn, so the previous capture is stopped before Start
  // gets new settings. The guards above come first, so a repeated request for the window already
  // held does not interrupt it.
  StopCapture();

  zx::VideoCaptureSourceInfo info;
  info.sourceType = zx::kCaptureSourceData;
  auto& screen = info.screen;
  screen.target = window.handle;
  screen.detectFrameRate = true;
  screen.whiteBoard = window.whiteBoardShare;
  m_logger->Info("white_board_share = [{}]", window.whiteBoardShare);
  screen.filterWindow = window.excludeAppWindow;
  screen.monitorFilterSelfProcess = window.isMonitorFilterSelfProcess;
  m_logger->Info("fiter_window_flag = [{}] MonitorFilterSelfProcess = [{}] window.captureDelay = [{}]",
                 window.excludeAppWindow, window.isMonitorFilterSelfProcess, window.captureDelay);
  screen.reservedFlag = true;
  screen.delayEnable = window.captureDelay;
  // The cursor flag is read only here; SetCursorSplit merely stores it, so it has to be called
  // before OpenWindow to count for that capture.
  screen.cursorSplit = m_cursorSplit;
  m_logger->Info("cursor_split = [{}]", m_cursorSplit);
  if (window.coverImgFile.size() <= kMaxCoverPathLength) {
    screen.coverImageFile.Set(window.coverImgFile.data(), static_cast<int32_t>(window.coverImgFile.size()));
  }
  // Keeps the rate that was asked for, while the format below may carry another: a 2560x1440
  // screen asked for 60 stores 60 here and starts the source at 30.
  m_captureFrameRate = window.maxSampleRate;

  bool yuv444 = false;
  bool hardwareAccelerate = true;
  bool hardwareBuffer = false;
  marl::base::profile::ProfileGet("video.enable_yuv444_send", yuv444);
  marl::base::profile::ProfileGet("video.hardware_accelerate", hardwareAccelerate);
  marl::base::profile::ProfileGet("video.capture_hardware_buffer.enable", hardwareBuffer);
  // Either side alone is enough: 1920x1080 keeps the requested rate, 1920x1200 gets 30. It is a
  // fixed rate, not a cap, so a large screen asked for 15 is also captured at 30.
  const int frameRate =
      window.screenWidth >= 1921 || window.screenHeight >= 1081 ? kLargeScreenFrameRate : window.maxSampleRate;
  m_logger->Info("i444 = [{}], enableHardwareAccelerate = [{}] enableHardwareBuffer = [{}] framerate = {}", yuv444,
                 hardwareAccelerate, hardwareBuffer, frameRate);
  // Hardware buffers need both profile switches; turning off hardware acceleration turns them off
  // too.
  info.format.Set(window.screenWidth, window.screenHeight, frameRate, zx::kVideoARGB,
                  hardwareAccelerate && hardwareBuffer);
  screen.singleWindowShare = window.singleWindowShare;

  const int result = m_captureSource->Start(info, this);
  if (result != 0) {
    m_logger->Warn("Start window[{}] capture failed[{}].", static_cast<const void*>(m_captureSource), result);
    return false;
  }
  const auto& clip = window.clipRect;
  // A rectangle of four zeros means no clip and leaves the source's clip untouched, while
  // 0,0,800,600 is applied because its right and bottom are positive.
  if (clip.left > 0 || clip.top > 0 || clip.right > 0 || clip.bottom > 0) {
    m_logger->Info("set window clip, rect=[{},{},{},{}]", clip.left, clip.top, clip.right, clip.bottom);
    m_captureSource->SetAppWindowClip(clip.left, clip.top, clip.right, clip.bottom);
  }
  // Set only after a successful start, so a failed one leaves the previous size in place.
  m_captureWidth = window.screenWidth;
  m_captureHeight = window.screenHeight;
  return true;
}

bool ForwardWindowHandles(zx::IVideoCaptureSource* source, marl::base::log::Logger& logger, const char* operation,
                          int (zx::IVideoCaptureSource::*setter)(void**, int), const long long* handles, int count) {
  if (source == nullptr) {
    logger.Warn("{}: m_captureSource is nullptr", operation);
    return false;
  }
  // The array is local and ends with this call. An empty list still reaches the setter, with a
  // count of 0.
  auto array = HandleArray(handles, count);
  const int result = (source->*setter)(array.data(), static_cast<int>(array.size()));
  logger.Debug("{}: return:[{}]", operation, result);
  return result == 0;
}

bool WindowCapture::SetNotFilterHandles(const long long* handles, int count) {
  return ForwardWindowHandles(m_captureSource, *m_logger, "SetNotFilterHandles", &zx::IVideoCaptureSource::SetNotFilterHandles,
                              handles, count);
}

bool WindowCapture::SetNotNecessaryHandles(const long long* handles, int count) {
  return ForwardWindowHandles(m_captureSource, *m_logger, "SetNotNecessaryHandles",
                              &zx::IVideoCaptureSource::SetNotNecessaryHandles, handles, count);
}

// Unlike the two handle lists, this hands back the source's own number instead of a bool. A null
// list is not an error here: the source is called with a count of 0.
int WindowCapture::SetAppIncludeProcess(const long long* processIds, int count) {
  if (m_captureSource == nullptr) return -1;
  std::vector<unsigned long> ids;
  for (int i = 0; processIds != nullptr && i < count; ++i) ids.push_back(static_cast<unsigned long>(processIds[i]));
  return m_captureSource->SetAppIncludeProcess(ids.data(), static_cast<int>(ids.size()));
}

void WindowCapture::OnCaptureRectChange(const zx::VideoScreenInfo& info) {
  // Returning before the size is stored means a resize during a pause is not remembered as
  // reported, so the next event after resuming still differs and fires the signal.
  if (m_paused) return;
  const int32_t width = info.appRectInMonitor.right - info.appRectInMonitor.left;
  const int32_t height = info.appRectInMonitor.bottom - info.appRectInMonitor.top;
  // Moving a window changes its edges but not its size: 100..900 and 300..1100 are both 800 wide,
  // so the second raises no signal.
  if (width == m_lastWidth && height == m_lastHeight) return;
  m_lastWidth = width;
  m_lastHeight = height;
  m_logger->Info("on share window size changed, size={}x{}", width, height);
  onWindowSizeChanged(marl::video::Resolution{width, height});
}

// Unlike OnCaptureRectChange, this passes on each event that arrives while not paused, moves
// included, because listeners need the position as well as the size.
void WindowCapture::OnWindowRectChangeToUI(const zx::VideoScreenInfo& info) {
  if (m_paused) return;
  marl::video::VideoScreenInfo out;
  out.appRect = Reorder(info.appRect);
  out.appRectInMonitor = Reorder(info.appRectInMonitor);
  out.rectChanged = info.rectChanged;
  onVideoScreenInfo(out);
}

}  // namespace marl::business::talk::media::video
