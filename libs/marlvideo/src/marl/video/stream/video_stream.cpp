/*
 * Implements the node that the stream graph is built from: it takes a frame, traces it and passes
 * it to each started next stream. The list of next streams is never changed in place; adding or
 * removing publishes a new list under the mutex, and delivery walks a snapshot without holding it.
 * Adding refuses links that would close a loop, which the recursive search and delivery depend on.
 * Cursor frames are shared by all receivers, while video frames may be copied.
 */
#include "marl/video/stream/video_stream.h"

#include <algorithm>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/frame_utils.h"

namespace marl::business::talk::media::video {

namespace {

constexpr int kPipelineSource = 3;
// Counted in frames, not in time: every 300th frame is traced at info level and the rest at debug.
constexpr uint64_t kInfoInterval = 300;

}  // namespace

const char* GetStreamTypeName(VideoStreamType type) {
  switch (type) {
    case VideoStreamType::CameraSource: return "CameraSource";
    case VideoStreamType::ShareSource: return "ShareSource";
    case VideoStreamType::ImageSource: return "ImageSource";
    case VideoStreamType::RemoteSource: return "RemoteSource";
    case VideoStreamType::EfxFilter: return "EfxFilter";
    case VideoStreamType::RotateFilter: return "RotateFilter";
    case VideoStreamType::FrameLayoutFilter: return "FrameLayoutFilter";
    case VideoStreamType::FaceFocusFilter: return "FaceFocusFilter";
    case VideoStreamType::FaceDetectFilter: return "FaceDetectFilter";
    case VideoStreamType::MaskToGrayFilter: return "MaskToGrayFilter";
    case VideoStreamType::Sink: return "Sink";
  }
  // Reached only for a value outside the cases above. Without a default label, a compiler can warn
  // when a new type is added but not handled.
  return "Invalid";
}

VideoStream::VideoStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager, VideoStreamType streamType)
    : m_frameManager(std::move(frameManager)),
      m_streamNodeId(streamNodeId),
      m_streamType(streamType),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video.stream")) {}

VideoStream::~VideoStream() {
  // Signals are cut off before the list goes, because delivery dereferences the list and must not
  // find it null.
  m_connections.clear();
  m_nextStreams.reset();
}

// The base only flips the flag, which upstream nodes check before they deliver; sources with a
// capture override this.
void VideoStream::StartVideoStream() {
  m_isStarted.store(true);
  m_logger->Info("StartVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

void VideoStream::StopVideoStream() {
  m_isStarted.store(false);
  m_logger->Info("StopVideoStream, streamNodeId = {} streamType = {} isStart = {}", m_streamNodeId,
                 GetStreamTypeName(), m_isStarted.load());
}

// The default node passes the frame on unchanged.
void VideoStream::VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) {
  TraceVideoFrame(preStreamNodeId, frame, {});
  DeliveryVideoFrame(frame);
}

void VideoStream::CursorFrameProcess(int preStreamNodeId, const marl::video::CursorFrame& frame) {
  TraceCursorFrame(preStreamNodeId, frame, {});
  DeliveryCursorFrame(frame);
}

// The lock covers only the copy of the pointer. The returned list stays valid and unchanged for
// its holder, even if links are edited meanwhile.
std::shared_ptr<const VideoStream::NextStreams> VideoStream::CurrentNextStreams() const {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  return m_nextStreams;
}

std::vector<std::shared_ptr<VideoStream>> VideoStream::GetNextStreams() const { return *CurrentNextStreams(); }

void VideoStream::DeliveryVideoFrame(const marl::video::VideoFrame& frame) {
  // Holding the snapshot also keeps each next stream alive until the loop ends, even if it is
  // unlinked during delivery.
  const auto held = CurrentNextStreams();
  const auto& nexts = *held;
  for (std::size_t i = 0; i < nexts.size(); ++i) {
    const auto& next = nexts[i];
    if (!next) continue;
    // A stopped stream is skipped without holding up the ones after it.
    if (!next->IsStarted()) {
      m_logger->Warn("video frame process failed, current stream not started, streamNodeId = {}",
                     next->GetStreamNodeId());
      continue;
    }
    // Position 0 gets the original and later ones get their own copy, so with three started
    // streams two copies are made. Hardware buffers go to all of them uncopied. The test is on the
    // position in the list: if stream 0 is stopped, stream 1 still gets a copy.
    if (frame.frameType == marl::video::FrameType::HardwareBuffer || i == 0) {
      next->VideoFrameProcess(m_streamNodeId, frame);
      continue;
    }
    // A copy that overwrites every plane byte needs no clearing first.
    auto copy = m_frameManager->AllocVideoFrame(frame.width, frame.height, frame.format, !CopyFillsPooledPlanes(frame));
    // Ends the delivery of this frame, so the streams after this one do not get it either.
    if (!copy) {
      m_logger->Warn("DeliveryVideoFrame::alloc videoFrame failed");
      return;
    }
    CopyVideoFrameData(*copy, frame);
    // Keeps the copy referenced while the next stream processes it and gives it back directly
    // after.
    m_frameManager->AcquireFrame(copy->frameId, kPipelineSource);
    next->VideoFrameProcess(m_streamNodeId, *copy);
    m_frameManager->ReleaseFrame(copy->frameId, kPipelineSource);
  }
}

// Every started stream receives the same cursor frame, with no copy even when there are several.
void VideoStream::DeliveryCursorFrame(const marl::video::CursorFrame& frame) {
  const auto held = CurrentNextStreams();
  for (const auto& next : *held) {
    if (!next) continue;
    if (!next->IsStarted()) {
      m_logger->Warn("cursor frame process failed, current stream not started, streamNodeId = {}",
                     next->GetStreamNodeId());
      continue;
    }
    next->CursorFrameProcess(m_streamNodeId, frame);
  }
}

void VideoStream::AddNextStream(const std::shared_ptr<VideoStream>& next) {
  if (!next) return;
  // With 1 feeding 2 and 2 feeding 3, adding 1 below 3 is refused because 1 already reaches 3. The
  // search locks the nodes it visits one at a time, so it runs before this node's own lock is
  // taken.
  if (next.get() == this || next->HasDownstreamNode(m_streamNodeId)) {
    m_logger->Warn("AddNextStream refused, cycle streamNodeId = {} next = {}", m_streamNodeId,
                   next->GetStreamNodeId());
    return;
  }
  std::lock_guard<std::mutex> lock(m_streamMutex);
  // Linking the same stream twice would deliver each frame to it twice, so a repeat is ignored.
  if (std::find(m_nextStreams->begin(), m_nextStreams->end(), next) != m_nextStreams->end()) return;
  // Edits go into a copy, because a delivery in progress may still be walking the old list.
  auto changed = std::make_shared<NextStreams>(*m_nextStreams);
  changed->push_back(next);
  m_nextStreams = std::move(changed);
}

void VideoStream::RemoveNextStream(const std::shared_ptr<VideoStream>& next) {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  auto it = std::find(m_nextStreams->begin(), m_nextStreams->end(), next);
  if (it == m_nextStreams->end()) return;
  auto changed = std::make_shared<NextStreams>(*m_nextStreams);
  // The iterator belongs to the old list, so its offset is used to find the same element in the
  // copy.
  changed->erase(changed->begin() + (it - m_nextStreams->begin()));
  m_nextStreams = std::move(changed);
}

// Searches depth first, not counting the node itself. It ends because the graph has no loops.
bool VideoStream::HasDownstreamNode(int streamNodeId) const {
  const auto held = CurrentNextStreams();
  for (const auto& next : *held) {
    if (!next) continue;
    if (next->GetStreamNodeId() == streamNodeId || next->HasDownstreamNode(streamNodeId)) return true;
  }
  return false;
}

void VideoStream::TraceVideoFrame(int preStreamNodeId, const marl::video::VideoFrame& frame,
                                  const std::string& streamId) {
  // Yields the count before the increment, so the first frame is number 0 and falls on both
  // intervals.
  const uint64_t n = m_videoFrameCount.fetch_add(1, std::memory_order_relaxed);
  // The level and the sampling are separate tests. With a trace interval of 100, frames 0, 100,
  // 200 and 300 qualify, of which 0 and 300 are info lines. The trace interval must not be zero,
  // as it is used as a divisor.
  const auto level = n % kInfoInterval == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
  // Formatted only when the line is written: most sampled lines are debug ones.
  if (n % static_cast<uint64_t>(m_traceInterval) == 0 && m_logger->ShouldLog(level)) {
    int32_t dataSize = 0;
    // Adds up the lengths of all planes, so the logged size covers the whole frame.
    for (const auto& plane : frame.planes) dataSize += plane.len;
    const auto planeSize = frame.planes.size();
    std::string detail;
    // The base class passes an empty id and gets the shorter line; a caller that has a stream id
    // gets it included.
    if (streamId.empty()) {
      detail = fmt::format(
          "preStreamNodeId={} streamNodeId={} streamType={} frameCount={} width={} height={} format={} "
          "rotationMode={} planeSize={} dataSize={}",
          preStreamNodeId, m_streamNodeId, GetStreamTypeName(), n, frame.width, frame.height,
          static_cast<int>(frame.format), static_cast<int>(frame.mode), planeSize, dataSize);
    } else {
      detail = fmt::format(
          "preStreamNodeId={} streamId={} streamNodeId={} streamType={} frameCount={} width={} height={} format={} "
          "rotationMode={} planeSize={} dataSize={}",
          preStreamNodeId, streamId, m_streamNodeId, GetStreamTypeName(), n, frame.width, frame.height,
          static_cast<int>(frame.format), static_cast<int>(frame.mode), planeSize, dataSize);
    }
    m_logger->Write(level, fmt::format("delivery video frame, {}", detail));
  }
}

void VideoStream::TraceCursorFrame(int preStreamNodeId, const marl::video::CursorFrame& frame,
                                   const std::string& streamId) {
  // Cursor frames have their own counter, so their sampling does not depend on how many video
  // frames pass.
  const uint64_t n = m_cursorFrameCount.fetch_add(1, std::memory_order_relaxed);
  const auto level = n % kInfoInterval == 0 ? marl::base::log::Level::kInfo : marl::base::log::Level::kDebug;
  // Formatted only when the line is written: most sampled lines are debug ones.
  if (n % static_cast<uint64_t>(m_traceInterval) == 0 && m_logger->ShouldLog(level)) {
    std::string detail;
    if (streamId.empty()) {
      detail = fmt::format(
          "preStreamNodeId={} streamNodeId={} streamType={} frameCount={} rect=[{},{},{},{}] dataSize={} "
          "monitorSize=[{},{}]",
          preStreamNodeId, m_streamNodeId, GetStreamTypeName(), n, frame.left, frame.top, frame.right, frame.bottom,
          frame.data.size, frame.monitorWidth, frame.monitorHeight);
    } else {
      detail = fmt::format(
          "preStreamNodeId={} streamId={} streamNodeId={} streamType={} frameCount={} rect=[{},{},{},{}] "
          "dataSize={} monitorSize=[{},{}]",
          preStreamNodeId, streamId, m_streamNodeId, GetStreamTypeName(), n, frame.left, frame.top, frame.right,
          frame.bottom, frame.data.size, frame.monitorWidth, frame.monitorHeight);
    }
    m_logger->Write(level, fmt::format("delivery cursor frame, {}", detail));
  }
}

}  // namespace marl::business::talk::media::video
