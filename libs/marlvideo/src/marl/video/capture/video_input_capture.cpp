// Capture control of VideoInput: starting and stopping its capture object,
// the sink and relay connections, the window lists and the pause picture.
#include <functional>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/capture/camera_capture.h"
#include "marl/video/capture/capture_manager.h"
#include "marl/video/capture/image_capture.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/capture/window_capture.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;

// Size the pause picture is opened at, and the size given to CheckFrameSize before its first frame
// arrives.
constexpr int kPauseWidth = 1920;
constexpr int kPauseHeight = 1080;

// Close tasks hold only what they stop: a strand that drops them (its input
// went) runs them on the dropping thread instead, so no camera keeps a
// reference and no picture keeps running.
void PostClose(const std::shared_ptr<marl::base::threading::Executor>& strand, std::function<void()> close,
               const std::string& name) {
  // The function goes in twice, first as the task and last as what runs when the strand drops it.
  // It may therefore run on either thread and must not need the input.
  strand->Post(close, name, close);
}

// The input's own logger has gone with the input when a handler ends up here, so the common logger
// is used.
void LogInputGone() {
  marl::base::log::LogManager::GetCommonLogger("marl.video")->Warn("VideoInput::Sink: input is null");
}

}  // namespace

// Hands out a counted reference taken under the lock. The capture stays alive for the caller even
// if a stop clears the member a moment later, but it may then already be stopped.
std::shared_ptr<VideoCapture> VideoInput::GetCurrentCapture() const {
  std::lock_guard<std::mutex> lock(m_captureMutex);
  return m_capture;
}

std::shared_ptr<VideoCapture> VideoInput::GetPauseCapture() const {
  std::lock_guard<std::mutex> lock(m_captureMutex);
  return m_pauseCapture;
}

// Looks at the main capture only; a pause picture does not count.
bool VideoInput::HasCapture() const { return GetCurrentCapture() != nullptr; }

std::size_t VideoInput::CaptureSinkConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  return m_captureSinkConnections.size();
}

std::size_t VideoInput::ShareConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  return m_shareConnections.size();
}

std::size_t VideoInput::PauseConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  return m_pauseConnections.size();
}

// Comparing and clearing under one lock keeps a newer capture from slipping in between. If the
// open of A fails after A was stopped and B started, the member holds B and is left alone.
void VideoInput::ClearCaptureIf(const std::shared_ptr<VideoCapture>& capture) {
  std::lock_guard<std::mutex> lock(m_captureMutex);
  if (m_capture == capture) m_capture.reset();
}

// The implementation returns nothing, so the capture is read back from the member. It can be null
// here, for a kind that starts nothing or an open that has already failed, and ConnectCaptureSink
// ignores null. The sink is connected without waiting for the open task.
void VideoInput::StartVideoCapture(const CaptureInfo& info) {
  StartVideoCaptureImpl(info, true);
  if (info.kind == CaptureInfo::kCamera) BindEfxInstance();
  ConnectCaptureSink(GetCurrentCapture());
}

// Passing false for reopen lets the preview join a camera the manager already has instead of
// opening it again. Unlike StartVideoCapture, effects are bound whatever the kind.
void VideoInput::StartPreview(const CaptureInfo& info) {
  StartVideoCaptureImpl(info, false);
  BindEfxInstance();
  ConnectCaptureSink(GetCurrentCapture());
}

// Ends in one of three ways: an exception, a capture stored with its open task queued on the
// strand, or a running camera joined at once. An open that fails later can no longer throw to the
// caller; it is reported through onCaptureStartFailed.
void VideoInput::StartVideoCaptureImpl(const CaptureInfo& info, bool reopen) {
  if (HasCapture()) {
    m_logger->Warn("capture is exists, you should stop it before start a new capture");
    throw MarlException("captureExisted", 902821);
  }
  // Applies to pictures as well, so a picture request also needs a positive frame rate although
  // its open takes only a path and a size.
  if (info.width <= 0 || info.height <= 0 || info.frameRate <= 0) {
    m_logger->Warn("capture spec is wrong, width=[{}] height=[{}] fps=[{}]", info.width, info.height, info.frameRate);
    throw MarlException("invalidParam", 900400);
  }
  std::weak_ptr<VideoInput> weak = shared_from_this();
  if (info.kind == CaptureInfo::kPicture) {
    auto capture = std::make_shared<ImageCapture>(m_talkId, m_type, m_frameManager);
    capture->Init();
    {
      // Stored before the open task is posted, because that task clears the member when it fails
      // and has to find its capture there.
      std::lock_guard<std::mutex> lock(m_captureMutex);
      m_capture = capture;
    }
    Fiber::Async(
        [weak, capture, info] {
          if (auto self = weak.lock()) self->OpenImage(capture, info.source, info.width, info.height);
        },
        m_strand, "video.StartVideo.OpenImage");
    return;
  }
  // Any other kind is not an error for the caller: it returns normally and the input still has no
  // capture.
  if (info.kind != CaptureInfo::kCamera) {
    m_logger->Warn("capture type is none, talkId={} type={}", m_talkId, static_cast<int>(m_type));
    return;
  }
  auto manager = m_captureManager;
  std::shared_ptr<CameraCapture> capture;
  if (manager) {
    // Looking the camera up on the strand puts the lookup behind opens and closes already queued
    // there, so a close posted by an earlier StopCapture is taken into account. The fiber waits,
    // which is why the lambda may capture locals by reference.
    capture = Fiber::Await([&] { return manager->GetCameraCapture(info.source); }, m_strand,
                           "video.GetCameraCapture");
  }
  // An already known camera is shared: this path takes a reference of its own and posts no open
  // task, so the camera keeps the settings it was opened with, apart from the mirror type.
  if (capture && !reopen) {
    {
      std::lock_guard<std::mutex> lock(m_captureMutex);
      m_capture = capture;
    }
    capture->IncreaseRefCount();
    capture->SetMirrorType(m_mirrorType);
    return;
  }
  // A camera found by the lookup is kept when reopen is true, and OpenCamera then applies the new
  // request to it. A new one is created only when the lookup gave nothing.
  if (!capture && manager) capture = manager->CreateCameraCapture(m_talkId, m_type, info);
  // Also reached when no manager was set. The signal runs its listeners on this thread before the
  // exception leaves, so both they and the caller learn of the failure.
  if (!capture) {
    m_logger->Warn("open camera [{}] fail!", info.source);
    onCaptureStartFailed(m_talkId, m_type, info.source);
    throw MarlException("captureStartFailed", 902822);
  }
  capture->SetMirrorType(m_mirrorType);
  {
    std::lock_guard<std::mutex> lock(m_captureMutex);
    m_capture = capture;
  }
  Fiber::Async(
      [weak, info, reopen, capture] {
        if (auto self = weak.lock()) self->OpenCamera(capture, info, reopen);
      },
      m_strand, "video.StartVideo.OpenCamera");
}

// The list chosen by the caller decides which teardown drops the handler: cameras use the sink
// list, cleared by DisconnectCaptureSink, and pictures use the share list, cleared by StopCapture.
void VideoInput::ConnectFailureHandler(const std::shared_ptr<VideoCapture>& capture, ConnectionList& list) {
  std::weak_ptr<VideoInput> weak = shared_from_this();
  auto connection = capture->onCaptureFailed.Connect(
      [weak] {
        if (auto self = weak.lock()) self->OnCaptureFailedEvent();
      },
      Fiber::GetCallbackExecutor(), "video.onCaptureFailed");
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  list.emplace_back(std::move(connection));
}

// Only reports. The capture and its connections stay in place, so a new start still throws
// captureExisted until StopCapture has run.
void VideoInput::OnCaptureFailedEvent() {
  m_logger->Warn("on capture failed, talkId={} type={}", m_talkId, static_cast<int>(m_type));
  onCaptureFailed(m_talkId, m_type);
}

// Runs on the strand, after the start call may have returned, hence the result goes out by signal
// and not by exception.
void VideoInput::OpenCamera(const std::shared_ptr<CameraCapture>& capture, const CaptureInfo& info, bool) {
  auto manager = m_captureManager;
  if (!manager || !capture) return;
  if (manager->OpenCamera(capture, info)) {
    // Reads the mirror type afresh, so a value changed while this task was queued is the one
    // applied.
    capture->SetMirrorType(m_mirrorType);
    ConnectFailureHandler(capture, m_captureSinkConnections);
    m_logger->Info("open camera [{}] suc!", info.source);
    return;
  }
  // A stop and a new start may have come in between: only this task's
  // capture is cleared.
  ClearCaptureIf(capture);
  m_logger->Warn("open camera [{}] fail!", info.source);
  onCaptureStartFailed(m_talkId, m_type, info.source);
}

void VideoInput::OpenImage(const std::shared_ptr<ImageCapture>& capture, const std::string& path, int width,
                           int height) {
  if (!capture) return;
  if (!capture->Open(path, width, height)) {
    // Cleared before the signal goes out: a listener that starts a new capture from its handler is
    // not refused because of this failed one.
    ClearCaptureIf(capture);
    m_logger->Warn("open image [{}] fail!", path);
    onCaptureStartFailed(m_talkId, m_type, path);
    return;
  }
  capture->SetMirrorType(m_mirrorType);
  ConnectFailureHandler(capture, m_shareConnections);
}

// Works in the opposite order to the camera and picture starts: the relays are connected first,
// the fiber waits for the open, and the capture becomes current only on success. Events raised
// during the open are thus relayed, and a failed share never shows up as the current capture.
void VideoInput::StartShareCapture(const marl::video::ShareWindow& window, bool cursorSplit) {
  if (auto current = GetCurrentCapture()) {
    m_logger->Warn("capture is exists, talkId=[{}] type=[{}] capture=[{}]", m_talkId, static_cast<int>(m_type),
                   static_cast<const void*>(current.get()));
    throw MarlException("captureExisted", 902821);
  }
  auto capture = std::make_shared<WindowCapture>(m_talkId, m_type, m_frameManager);
  capture->Init();
  // The member keeps what was asked for, while the capture gets the request or the forced setting.
  // With cursorSplit false and the forced flag true, the capture splits the cursor but
  // IsCursorSplit() returns false.
  m_cursorSplit = cursorSplit;
  capture->SetCursorSplit(cursorSplit || m_forcedCursorSplit);
  capture->SetCaptureUserId(m_userId);

  std::weak_ptr<VideoInput> weak = shared_from_this();
  const auto callback = Fiber::GetCallbackExecutor();
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    // Drops relays left from an earlier capture before the new set is added.
    m_shareConnections.clear();
    m_shareConnections.emplace_back(capture->onVideoScreenInfo.Connect(
        [weak](const marl::video::VideoScreenInfo& info) {
          if (auto self = weak.lock()) self->onVideoScreenInfo(self->m_talkId, info);
        },
        callback, "video.onVideoScreenInfo"));
    m_shareConnections.emplace_back(capture->onCaptureFailed.Connect(
        [weak] {
          if (auto self = weak.lock()) self->OnCaptureFailedEvent();
        },
        callback, "video.onCaptureFailed"));
    m_shareConnections.emplace_back(capture->onCaptureResume.Connect(
        [weak] {
          if (auto self = weak.lock()) self->OnCaptureResume();
        },
        callback, "video.onCaptureResume"));
    m_shareConnections.emplace_back(capture->onCapturePause.Connect(
        [weak] {
          if (auto self = weak.lock()) self->OnCapturePause();
        },
        callback, "video.onCapturePause"));
    m_shareConnections.emplace_back(capture->onWindowSizeChanged.Connect(
        [weak](const marl::video::Resolution& size) {
          if (auto self = weak.lock()) self->onWindowSizeChanged(self->m_talkId, size);
        },
        callback, "video.onWindowSizeChanged"));
    // Connected without an executor, unlike the five relays above, and it passes on the ids
    // carried by the signal instead of the input's own.
    m_shareConnections.emplace_back(
        capture->onWindowRect.Connect([weak](int talkId, int userId, const marl::video::ScreenRect& rect) {
          if (auto self = weak.lock()) self->onShareRect(talkId, userId, rect);
        }));
  }

  marl::video::ShareWindow request = window;
  const int uiRate = m_captureFrameRate;
  // The configured rate can only raise the window's rate. With 30 configured, a window asking for
  // 15 is opened at 30; with 10 or 0 configured it stays at 15.
  if (uiRate > 0 && uiRate > window.maxSampleRate) {
    request.maxSampleRate = uiRate;
    m_logger->Info("StartShareCapture, ui.frameRate={} frameRate={}", window.maxSampleRate, uiRate);
  }
  bool opened = false;
  try {
    opened = Fiber::Await([&capture, &request] { return capture->OpenWindow(request); }, m_captureExecutor,
                          "video.StartShare.Open");
  } catch (...) {
    // An exception from the open reaches the caller unchanged, once the relays to the abandoned
    // capture are gone.
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_shareConnections.clear();
    throw;
  }
  if (opened) {
    {
      std::lock_guard<std::mutex> lock(m_captureMutex);
      m_capture = capture;
    }
    ConnectCaptureSink(capture);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_shareConnections.clear();
  }
  m_logger->Warn("start share capture fail, talkId={} type={} hw={}", m_talkId, static_cast<int>(m_type),
                 window.handle);
  onCaptureStartFailed(m_talkId, m_type, std::string());
  throw MarlException("captureStartFailed", 902822);
}

// Appends a frame and a cursor connection without clearing the list, so it should be called once
// per started capture. The handlers hold the input weakly because the capture may outlive it.
void VideoInput::ConnectCaptureSink(const std::shared_ptr<VideoCapture>& capture) {
  if (!capture) return;
  std::weak_ptr<VideoInput> weak = shared_from_this();
  auto frame = capture->onFrame.Connect(
      [weak](int, int, VideoType type, const marl::video::VideoFrame& delivered) {
        auto self = weak.lock();
        if (!self) return LogInputGone();
        // The capture's own ids are ignored in favour of this input's: a camera obtained from the
        // manager may have been created with another talk's id. The type is passed on as
        // delivered.
        self->OnCaptureFrame(self->m_talkId, self->m_userId, type, delivered);
      });
  auto cursor = capture->onCursor.Connect([weak](const zrtc::zxcapture::CursorDeliveryInfo& info) {
    auto self = weak.lock();
    if (!self) return LogInputGone();
    self->OnRecvCaptureCursorFrame(info);
  });
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  m_captureSinkConnections.emplace_back(std::move(frame));
  m_captureSinkConnections.emplace_back(std::move(cursor));
}

// The argument only guards and labels the call. The whole list is cleared, including the failure
// handler OpenCamera put there.
void VideoInput::DisconnectCaptureSink(const std::shared_ptr<VideoCapture>& capture) {
  if (!capture) return;
  m_logger->Info("disconnect capture sink, capture={} talkId={} type={}", static_cast<const void*>(capture.get()),
                 m_talkId, static_cast<int>(m_type));
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  m_captureSinkConnections.clear();
}

// Detaches everything before stopping the capture, so that what it raises while closing is no
// longer relayed by this input. The pause picture goes first, then sinks, effects and share
// relays.
void VideoInput::StopCapture() {
  m_cursorSplit = false;
  StopImageCapture();
  std::shared_ptr<VideoCapture> capture;
  {
    std::lock_guard<std::mutex> lock(m_captureMutex);
    // Taken out under the lock, so if two stops overlap only one of them gets the capture to
    // close.
    capture = std::move(m_capture);
    m_capture.reset();
  }
  m_logger->Info("stop capture, capture={} capType={} talkId={} type={}", static_cast<const void*>(capture.get()),
                 capture ? capture->GetCaptureType() : 0, m_talkId, static_cast<int>(m_type));
  DisconnectCaptureSink(capture);
  UnbindEfxInstance();
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_shareConnections.clear();
  }
  if (!capture) return;
  // Type 0 is a camera. Its close is queued on the strand and not waited for, which puts it behind
  // its own open task: a start followed at once by a stop still opens first and closes second.
  // Pictures and windows are closed on the capture executor while the fiber waits.
  if (capture->GetCaptureType() != 0) {
    Fiber::Await([&capture] { capture->StopCapture(); }, m_captureExecutor, "video.CloseShareCapture");
  } else {
    PostClose(m_strand, [capture] { capture->StopCapture(); }, "video.CloseVideoCapture");
  }
}

void VideoInput::Release() {
  m_logger->Info("release video input, talkId=[{}] type=[{}]", m_talkId, static_cast<int>(m_type));
  if (HasCapture()) StopCapture();
}

// Works only on a current window share; for any other capture, or none, the call does nothing. The
// list is not remembered, so it has to be set after StartShareCapture has succeeded.
void VideoInput::RunWindowTask(const std::vector<int64_t>& list, const char* name, int which) {
  auto capture = std::dynamic_pointer_cast<WindowCapture>(GetCurrentCapture());
  if (!capture || capture->GetCaptureType() != 2) return;
  // The setters take pointers to long long, and int64_t can be a different type of the same width,
  // so the values are copied instead of casting the pointer. An empty list is passed on with a
  // count of 0.
  std::vector<long long> copy(list.begin(), list.end());
  Fiber::Await(
      [&] {
        const int count = static_cast<int>(copy.size());
        if (which == 0) {
          capture->SetNotFilterHandles(copy.data(), count);
        } else if (which == 1) {
          capture->SetNotNecessaryHandles(copy.data(), count);
        } else {
          capture->SetAppIncludeProcess(copy.data(), count);
        }
      },
      m_captureExecutor, name);
}

void VideoInput::SetIncludeWindows(const std::vector<int64_t>& handles) {
  RunWindowTask(handles, "video.SetIncludeWindows", 0);
}

void VideoInput::SetNotNecessaryWindows(const std::vector<int64_t>& handles) {
  RunWindowTask(handles, "video.SetNotNecessaryWindows", 1);
}

void VideoInput::SetNotFilterProcess(const std::vector<int64_t>& processIds) {
  RunWindowTask(processIds, "video.SetNotFilterProcess", 2);
}

std::string VideoInput::PausePicturePath() {
  return marl::base::filesystem::GetAppAssetsPath()
      .Append("theme")
      .Append("default")
      .Append("draw")
      .Append("VideoMute")
      .Append("share_dummy.jpg")
      .GetUtf8String();
}

// Puts a still picture in place of the paused share. The share stays the current capture with its
// sinks connected; only m_pauseCapture and its connection are added.
void VideoInput::OnCapturePause() {
  m_logger->Warn("on capture pause, talkId={} type={}", m_talkId, static_cast<int>(m_type));
  auto picture = std::make_shared<ImageCapture>(m_talkId, m_type, m_frameManager);
  picture->Init();
  std::shared_ptr<VideoCapture> previous;
  {
    std::lock_guard<std::mutex> lock(m_captureMutex);
    previous = std::exchange(m_pauseCapture, picture);
  }
  // A second pause without a resume between them replaces the first picture. Its close is queued
  // on the strand after its own open, so it cannot be opened again once closed.
  if (previous) {
    PostClose(m_strand, [previous] { previous->StopCapture(); }, "video.OnCaptureResume");
  }
  const std::string path = PausePicturePath();
  CheckFrameSize(kPauseWidth, kPauseHeight, marl::video::RotationMode::Rotate0);
  m_pauseFrameCount = 0;
  std::weak_ptr<VideoInput> weak = shared_from_this();
  Fiber::Async(
      [weak, picture, path] {
        auto self = weak.lock();
        if (!self) return;
        // A picture that fails to open is only logged; the pause itself is still announced.
        if (!picture->Open(path, kPauseWidth, kPauseHeight)) self->m_logger->Warn("open image [{}] fail!", path);
      },
      m_strand, "video.OnCapturePause");
  auto connection = picture->onFrame.Connect([weak](int, int, VideoType, const marl::video::VideoFrame& frame) {
    auto self = weak.lock();
    if (!self) return LogInputGone();
    self->OnImageCaptureFrame(frame);
  });
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    // Replaces the connection of an earlier picture, so only the newest one feeds the engine.
    m_pauseConnections.clear();
    m_pauseConnections.emplace_back(std::move(connection));
  }
  onCapturePause(m_talkId, m_type);
}

void VideoInput::OnImageCaptureFrame(const marl::video::VideoFrame& frame) {
  // fetch_add returns the old value, so frames 1, 301, 601 and so on are logged. The counter
  // restarts at each pause, which gets every pause its first line.
  if (m_pauseFrameCount.fetch_add(1) % 300 == 0) {
    m_logger->Warn("on image capture frame, talkId={} type={}", m_talkId, static_cast<int>(m_type));
  }
  CheckFrameSize(frame.width, frame.height, frame.mode);
  // Goes straight to the engine path, bypassing OnCaptureFrame, and is dropped while the input is
  // not forwarding.
  if (m_forwarding) SendFrameToEngine(frame);
}

// Nothing has to be reconnected, since the share's sinks stayed connected during the pause. The
// picture is detached before listeners hear of the resume.
void VideoInput::OnCaptureResume() {
  m_logger->Warn("on capture resume, talkId={} type={}", m_talkId, static_cast<int>(m_type));
  StopImageCapture();
  onCaptureResume(m_talkId, m_type);
}

// Shared by resume and StopCapture, and harmless when no picture is set. The two mutexes are taken
// one after the other and not nested, so there is no lock order to keep. Frames are disconnected
// before the close is posted.
void VideoInput::StopImageCapture() {
  std::shared_ptr<VideoCapture> picture;
  {
    std::lock_guard<std::mutex> lock(m_captureMutex);
    picture = std::move(m_pauseCapture);
    m_pauseCapture.reset();
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_pauseConnections.clear();
  }
  if (picture) PostClose(m_strand, [picture] { picture->StopCapture(); }, "video.OnCaptureResume");
}

}  // namespace marl::business::talk::media::video
