/*
 * Delivers each incoming frame to the onVideoFrame slots under this sink's stream id, or, while
 * paused, repeats the first frame that arrived after the pause. Pause and resume change the state
 * under one mutex, which also guards the frozen frame and the stored cursor. Deliveries first read
 * an atomic copy of the pause state, so a running stream takes no lock for a frame. Slots run with
 * the mutex released.
 */
#include "marl/video/stream/sink_stream.h"

#include <cstring>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"

namespace marl::business::talk::media::video {

namespace {

constexpr int kPipelineSource = 3;

// Frame id 0 marks the cache as empty; the pause path tests for it before freezing a frame.
marl::video::VideoFrame EmptyFrame() {
  marl::video::VideoFrame frame;
  frame.frameId = 0;
  frame.format = marl::video::PixelFormat::Unknown;
  frame.focusMode = marl::video::FocusMode::Default;
  return frame;
}

}  // namespace

SinkStream::SinkStream(int streamNodeId, std::string streamId, std::shared_ptr<FrameManager> frameManager)
    : VideoStream(streamNodeId, std::move(frameManager), VideoStreamType::Sink),
      m_streamId(std::move(streamId)),
      m_cachedFrame(EmptyFrame()) {
  m_cursorData.frame.format = marl::video::PixelFormat::Unknown;
  m_logger->Info("SinkStream::Constructor run, streamId = {} streamNodeId = {}", m_streamId, m_streamNodeId);
}

SinkStream::~SinkStream() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseCachedFrameLocked();
  }
  m_logger->Info("SinkStream::Destructor run, streamId = {} streamNodeId = {}", m_streamId, m_streamNodeId);
}

// The caller must hold m_mutex. With no frame cached this does nothing, so pausing twice or
// resuming twice gives back one reference only once.
void SinkStream::ReleaseCachedFrameLocked() {
  if (m_cachedFrame.frameId <= 0) return;
  m_frameManager->ReleaseFrame(m_cachedFrame.frameId,
                               reinterpret_cast<const void*>(static_cast<intptr_t>(m_cachedFrame.userDatas.userDatas)),
                               kPipelineSource);
  m_logger->Info("release cache sink frame, frameId:{}, streamId={} streamNodeId={}", m_cachedFrame.frameId,
                 m_streamId, m_streamNodeId);
  // Back to id 0, so the next pause can freeze a new frame and a second release finds nothing.
  m_cachedFrame = EmptyFrame();
}

void SinkStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, m_streamId);
  // Pause and resume both release the frozen frame under the lock, so while
  // not paused there is none and a live frame needs no lock.
  if (!m_pausedFlag.load(std::memory_order_acquire)) {
    (*onVideoFrame)(m_streamId, frame);
    return;
  }
  // The flag was read without the lock, so a resume may have come in between. m_isPause, read
  // under the mutex, decides, and the frame goes out live if the pause has ended.
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_isPause) {
    // Slots may call PauseVideoStream or IsPaused, which take this non-recursive mutex, so it must
    // be free during the emission.
    lock.unlock();
    (*onVideoFrame)(m_streamId, frame);
    return;
  }
  // Only the first frame after a pause is kept: if 7, 8 and 9 arrive while paused, the slots get 7
  // three times.
  if (m_cachedFrame.frameId == 0) {
    m_frameManager->AcquireFrame(frame.frameId, kPipelineSource);
    m_logger->Info("cache sink frame, frameId:{}, streamId={} streamNodeId={}", frame.frameId, m_streamId,
                   m_streamNodeId);
    m_cachedFrame = frame;
  }
  const marl::video::VideoFrame frozen = m_cachedFrame;
  // The reference stays with the cache; hold one more while the slots run so
  // a resume meanwhile cannot free it.
  if (frozen.frameId > 0) m_frameManager->AcquireFrame(frozen.frameId, kPipelineSource);
  lock.unlock();
  (*onVideoFrame)(m_streamId, frozen);
  if (frozen.frameId > 0) m_frameManager->ReleaseFrame(frozen.frameId, kPipelineSource);
}

// Cursor frames ignore the pause state and keep flowing while the picture is frozen.
void SinkStream::CursorFrameProcess(int preStreamNodeId, const marl::video::CursorFrame& frame) {
  TraceCursorFrame(preStreamNodeId, frame, m_streamId);
  (*onCursorFrame)(m_streamId, frame);
}

void SinkStream::PauseVideoStream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A frame frozen by an earlier pause must not outlive it.
  ReleaseCachedFrameLocked();
  m_isPause = true;
  m_pausedFlag.store(true, std::memory_order_release);
  m_logger->Info("SinkStream::PauseVideoStream, streamId = {} streamNodeId = {} isPause = {}", m_streamId,
                 m_streamNodeId, m_isPause);
}

void SinkStream::ResumeVideoStream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_isPause = false;
  m_pausedFlag.store(false, std::memory_order_release);
  ReleaseCachedFrameLocked();
  m_logger->Info("SinkStream::ResumeVideoStream, streamId = {} streamNodeId = {} isPause = {}", m_streamId,
                 m_streamNodeId, m_isPause);
}

bool SinkStream::IsPaused() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_isPause;
}

void SinkStream::SetCursorHideState(bool hide) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cursorHideState = hide;
}

bool SinkStream::GetCursorHideState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cursorHideState;
}

// The copy is built before the lock is taken, so readers wait only for the final move.
void SinkStream::SetCursorData(const marl::video::CursorFrame& frame) {
  SinkCursorData next;
  next.frame = frame;
  // Drops the caller's pointer, which may not outlive this call. Without bytes to copy, the stored
  // record has no picture.
  next.frame.data = {};
  if (frame.data.data != 0 && frame.data.size >= 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
    auto image = std::make_shared<std::vector<uint8_t>>(bytes, bytes + frame.data.size);
    // Moving the shared_ptr below leaves the vector where it is, so this address stays valid as
    // long as a copy holds the image.
    next.frame.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(image->data()));
    next.frame.data.size = frame.data.size;
    next.image = std::move(image);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cursorData = std::move(next);
}

SinkCursorData SinkStream::GetCursorData() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cursorData;
}

}  // namespace marl::business::talk::media::video
