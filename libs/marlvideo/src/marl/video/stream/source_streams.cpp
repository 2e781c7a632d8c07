/*
 * Turns captured camera, image and screen-share frames, and cursor records from the network, into
 * frames delivered down a chain of streams. A local source's start call binds the capture's
 * signals, then initialises and starts the capture; each captured frame is then acquired,
 * delivered to the next streams and released. Stopping undoes this in reverse, disconnecting
 * before the capture is shut down. The started flag makes repeated start or stop calls do nothing
 * but log. Streams must be owned by a shared pointer before they are started, since the slots are
 * built from shared_from_this.
 */
#include "marl/video/stream/source_streams.h"

#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/stream/source_stream_capture.h"

namespace marl::business::talk::media::video {

namespace {

using marl::base::threading::Fiber;

// Source argument for both the acquire and the release of a frame here, so the two calls of a pair
// name the same holder.
constexpr int kPipelineSource = 3;

// The braces fill the result by position, so the order of the four values has to match the order
// the target type expects.
marl::video::ScreenRect Reorder(const zrtc::zxcapture::ScreenRect& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Carries over these three fields only; whatever else the target type has keeps its default.
marl::video::VideoScreenInfo Convert(const zrtc::zxcapture::VideoScreenInfo& info) {
  marl::video::VideoScreenInfo out;
  out.appRect = Reorder(info.appRect);
  out.appRectInMonitor = Reorder(info.appRectInMonitor);
  out.rectChanged = info.rectChanged;
  return out;
}

// Hands a captured frame down the chain under its own reference.
template <typename Stream>
void ConnectFrames(Stream& stream, SourceStreamCapture& capture, std::vector<marl::base::threading::ScopedSignalConnection>& out,
                   const std::shared_ptr<FrameManager>& frames, bool cursors) {
  // The stream owns the capture and also the connection, so a strong pointer inside the slot would
  // keep the stream alive through its own members.
  std::weak_ptr<VideoStream> weak = stream.shared_from_this();
  out.emplace_back(capture.onVideoFrame->Connect([weak, frames](const marl::video::VideoFrame& frame) {
    auto self = weak.lock();
    if (!self) return;
    // The reference is held across the whole synchronous delivery, so the frame cannot be given
    // back while a downstream stream still works on it. Delivery is called directly rather than
    // VideoFrameProcess, so the source itself writes no trace line for the frame.
    frames->AcquireFrame(frame.frameId, kPipelineSource);
    self->DeliveryVideoFrame(frame);
    frames->ReleaseFrame(frame.frameId,
                         reinterpret_cast<const void*>(static_cast<intptr_t>(frame.userDatas.userDatas)),
                         kPipelineSource);
  }));
  // Only the share stream asks for cursors; camera and image streams stop here with the video slot
  // alone.
  if (!cursors) return;
  out.emplace_back(capture.onCursorFrame->Connect([weak, frames](const marl::video::CursorFrame& frame) {
    auto self = weak.lock();
    if (!self) return;
    frames->AcquireFrame(frame.frameId, kPipelineSource);
    self->DeliveryCursorFrame(frame);
    frames->ReleaseFrame(frame.frameId, kPipelineSource);
  }));
}

// Reads cursor records of one stream; the reader logs what it drops.
void PushCursorRecords(const std::unique_ptr<CursorNetDataReader>& reader, VideoStream& stream, int version,
                       const std::vector<uint8_t>& data) {
  // A missing reader drops the data silently. The callback below holds the stream by reference, so
  // it must not be kept beyond this Push call.
  if (!reader) return;
  reader->Push(version, data.data(), data.size(), [&stream](const marl::video::CursorFrame& frame) { stream.DeliveryCursorFrame(frame); });
}

}  // namespace

// The failure signal reports the camera id, so it is kept here as well as handed to the capture.
CameraSourceStream::CameraSourceStream(int streamNodeId, const std::string& cameraId,
                                       const marl::video::CameraInfo& info, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::CameraSource),
      m_capture(std::make_shared<CameraSourceCapture>(cameraId, info)),
      m_cameraId(cameraId) {
  // The frameManager parameter was moved into the base class and is empty by now, hence the member
  // is used.
  m_capture->SetFrameManager(m_frameManager);
}

// Derived members are destroyed before base members, so without this clear the connections held in
// the base would outlive this class's capture and failure signal.
CameraSourceStream::~CameraSourceStream() { m_connections.clear(); }

void CameraSourceStream::StartVideoStream() {
  // The exchange lets exactly one caller do the start when several arrive together; the others
  // fall through to the log line.
  if (!m_isStarted.exchange(true)) {
    // Slots are connected before Init and start, so a frame or failure raised while the capture
    // comes up already has a receiver.
    ConnectFrames(*this, *m_capture, m_connections, m_frameManager, false);
    std::weak_ptr<VideoStream> weak = shared_from_this();
    m_connections.emplace_back(m_capture->onCaptureFailed.Connect(
        [weak] {
          // The weak pointer is to the base type, hence the cast. Casting an empty pointer gives
          // an empty pointer, so the check below also covers a stream that is already gone.
          auto self = std::static_pointer_cast<CameraSourceStream>(weak.lock());
          if (!self) return;
          // The flag drops before the signal is raised, so a listener that queries the stream sees
          // it as not started.
          self->m_isStarted.store(false);
          self->onCameraCaptureFailed(self->m_cameraId);
        },
        Fiber::GetCallbackExecutorNoexcept(), "videoStream.onCameraCaptureFailed"));
    m_capture->Init();
    // A start that fails at once is reported by the return value and ends like the asynchronous
    // failure above: flag cleared, then the camera id signalled.
    if (!m_capture->StartSourceStreamCapture()) {
      m_isStarted.store(false);
      onCameraCaptureFailed(m_cameraId);
    }
  }
  // The flag is read again here, so a start that failed at once is logged with isStart = false.
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void CameraSourceStream::StopVideoStream() {
  if (m_isStarted.exchange(false)) {
    // Disconnecting first keeps late frames and failure reports from reaching the stream while the
    // capture is being torn down.
    m_connections.clear();
    m_capture->StopSourceStreamCapture();
    m_capture->Uninit();
    // Logged before the reset so that the line shows how many users were still counted; after it
    // IsUsed answers false.
    m_logger->Warn("camera={}, init refCount, current count={}", m_cameraId, m_refCount);
    m_refCount = 0;
  }
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// Counting neither starts nor stops the capture; it only changes what IsUsed and RefCount answer.
// The count is a plain int that StopVideoStream also resets, so these calls must not overlap.
void CameraSourceStream::IncreaseRefCount(const std::string& reason) {
  ++m_refCount;
  m_logger->Info("camera={}, IncreaseRefCount count={}, reason={}", m_cameraId, m_refCount, reason);
}

void CameraSourceStream::DecreaseRefCount(const std::string& reason) {
  --m_refCount;
  m_logger->Info("camera={}, DecreaseRefCount count={}, reason={}", m_cameraId, m_refCount, reason);
}

// Same construction as the camera stream, with the file path as the identity that a failure
// reports.
ImageSourceStream::ImageSourceStream(int streamNodeId, const std::string& path, const marl::video::ImageInfo& info,
                                     std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::ImageSource),
      m_capture(std::make_shared<ImageSourceCapture>(path, info)),
      m_path(path) {
  m_capture->SetFrameManager(m_frameManager);
}

ImageSourceStream::~ImageSourceStream() { m_connections.clear(); }

// Follows the camera's sequence of connect, Init, start, and both failure paths clear the flag
// before signalling the path.
void ImageSourceStream::StartVideoStream() {
  if (!m_isStarted.exchange(true)) {
    ConnectFrames(*this, *m_capture, m_connections, m_frameManager, false);
    std::weak_ptr<VideoStream> weak = shared_from_this();
    m_connections.emplace_back(m_capture->onCaptureFailed.Connect(
        [weak] {
          auto self = std::static_pointer_cast<ImageSourceStream>(weak.lock());
          if (!self) return;
          self->m_isStarted.store(false);
          self->onImageCaptureFailed(self->m_path);
        },
        Fiber::GetCallbackExecutorNoexcept(), "videoStream.onImageCaptureFailed"));
    m_capture->Init();
    if (!m_capture->StartSourceStreamCapture()) {
      m_isStarted.store(false);
      onImageCaptureFailed(m_path);
    }
  }
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// Disconnect, stop, then Uninit, as for the camera, but with no use count to reset.
void ImageSourceStream::StopVideoStream() {
  if (m_isStarted.exchange(false)) {
    m_connections.clear();
    m_capture->StopSourceStreamCapture();
    m_capture->Uninit();
  }
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// The cursor reader is built for both kinds of capture. It takes the frame manager from the base
// member, which is already set when this class's members are initialised.
ShareSourceStream::ShareSourceStream(int streamNodeId, const marl::video::ShareInfo& info, bool externalCapture,
                                     std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::ShareSource),
      m_externalCapture(externalCapture),
      m_cursorReader(std::make_unique<CursorNetDataReader>(m_frameManager)) {
  // With an external capture m_capture stays null for the life of the stream, so each use of it
  // must check the pointer or m_externalCapture first.
  if (!m_externalCapture) {
    m_capture = std::make_shared<ShareSourceCapture>(info);
    m_capture->SetFrameManager(m_frameManager);
  }
}

ShareSourceStream::~ShareSourceStream() { m_connections.clear(); }

void ShareSourceStream::StartVideoStream() {
  // The exchange has to come first: an external share must still be marked as started, though it
  // has no capture to bind. With the operands swapped its flag would stay false.
  if (!m_isStarted.exchange(true) && !m_externalCapture) {
    ConnectFrames(*this, *m_capture, m_connections, m_frameManager, true);
    std::weak_ptr<VideoStream> weakBase = shared_from_this();
    const auto callback = Fiber::GetCallbackExecutorNoexcept();
    // Each slot copies this helper and with it only a weak pointer, so no slot prolongs the
    // stream's life.
    const auto self = [weakBase] { return std::static_pointer_cast<ShareSourceStream>(weakBase.lock()); };
    m_connections.emplace_back(m_capture->onCaptureFailed.Connect(
        [self] {
          if (auto stream = self()) {
            stream->m_isStarted.store(false);
            stream->onShareCaptureFailed();
          }
        },
        callback, "videoStream.onShareCaptureFailed"));
    // Resume and pause are only passed on; the stream stays started through a pause.
    m_connections.emplace_back(m_capture->onCaptureResume.Connect(
        [self] {
          if (auto stream = self()) stream->onShareCaptureResume();
        },
        callback, "videoStream.onShareCaptureResume"));
    m_connections.emplace_back(m_capture->onCapturePause.Connect(
        [self] {
          if (auto stream = self()) stream->onShareCapturePause();
        },
        callback, "videoStream.onShareCapturePause"));
    // Rectangle changes go through OnScreenInfo, which also tracks the size, while the next signal
    // is converted and forwarded without touching the stored size.
    m_connections.emplace_back(m_capture->onCaptureRectChange.Connect(
        [self](const zrtc::zxcapture::VideoScreenInfo& info) {
          if (auto stream = self()) stream->OnScreenInfo(info);
        },
        callback, "videoStream.onVideoScreenInfo"));
    m_connections.emplace_back(m_capture->onWindowRectChangeToUI.Connect(
        [self](const zrtc::zxcapture::VideoScreenInfo& info) {
          if (auto stream = self()) stream->onVideoScreenInfo(Convert(info));
        },
        callback, "videoStream.onWindowSizeChanged"));
    m_capture->Init();
    if (!m_capture->StartSourceStreamCapture()) {
      m_isStarted.store(false);
      onShareCaptureFailed();
    }
  }
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// The size comes from the rectangle within the monitor. For example, left 100, top 50, right 900,
// bottom 650 gives 800x600, which differs from the initial 0x0 and raises onWindowSizeChanged. A
// move to 200, 50, 1000, 650 is still 800x600, so only onVideoScreenInfo follows.
void ShareSourceStream::OnScreenInfo(const zrtc::zxcapture::VideoScreenInfo& info) {
  const auto converted = Convert(info);
  const int width = converted.appRectInMonitor.right - converted.appRectInMonitor.left;
  const int height = converted.appRectInMonitor.bottom - converted.appRectInMonitor.top;
  if (width != m_windowWidth || height != m_windowHeight) {
    m_windowWidth = width;
    m_windowHeight = height;
    m_logger->Info("on share window size changed, size={}x{}", width, height);
    // Listeners hear of a new size before they get the rectangles that caused it.
    onWindowSizeChanged(marl::video::Resolution{width, height});
  }
  onVideoScreenInfo(converted);
}

void ShareSourceStream::StopVideoStream() {
  if (m_isStarted.exchange(false)) {
    // A fresh reader discards cursor bytes still buffered, so the next session does not continue a
    // half-received record. This applies to external shares too, which have nothing else to stop.
    m_cursorReader = std::make_unique<CursorNetDataReader>(m_frameManager);
    if (!m_externalCapture) {
      m_connections.clear();
      m_capture->StopSourceStreamCapture();
      m_capture->Uninit();
    }
  }
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// The local copy keeps the capture alive for the call. False means either that there is no
// capture, as with an external share, or that the capture itself refused.
bool ShareSourceStream::SetNotFilterHandles(const long long* handles, unsigned count) {
  auto capture = m_capture;
  if (!capture) {
    m_logger->Warn("SetNotFilterHandles: m_captureSource is nullptr");
    return false;
  }
  return capture->SetNotFilterHandles(handles, count);
}

bool ShareSourceStream::SetNotNecessaryHandles(const long long* handles, unsigned count) {
  auto capture = m_capture;
  if (!capture) {
    m_logger->Warn("SetNotNecessaryHandles: m_captureSource is nullptr");
    return false;
  }
  return capture->SetNotNecessaryHandles(handles, count);
}

// Without a capture the rate is ignored, with no log line and no result to check.
void ShareSourceStream::UpdateCaptureFrameRate(int frameRate) {
  if (auto capture = m_capture) capture->UpdateCaptureFrameRate(frameRate);
}

// Finished cursor frames go straight to the next streams, the same delivery that captured cursors
// use.
void ShareSourceStream::PushCursorNetData(int version, const std::vector<uint8_t>& data) {
  PushCursorRecords(m_cursorReader, *this, version, data);
}

// This stream has no capture and keeps the base start and stop, which only flip the flag and log.
RemoteSourceStream::RemoteSourceStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::RemoteSource),
      m_cursorReader(std::make_unique<CursorNetDataReader>(m_frameManager, "PushCustomSessionCursorNetData")) {}

RemoteSourceStream::~RemoteSourceStream() = default;

void RemoteSourceStream::PushCustomSessionCursorNetData(int version, const std::vector<uint8_t>& data) {
  PushCursorRecords(m_cursorReader, *this, version, data);
}

}  // namespace marl::business::talk::media::video
