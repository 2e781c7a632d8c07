#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class FrameManager;

enum class VideoStreamType : int32_t {
  CameraSource = 1,
  ShareSource = 2,
  ImageSource = 3,
  RemoteSource = 4,
  EfxFilter = 5,
  RotateFilter = 6,
  FrameLayoutFilter = 7,
  FaceFocusFilter = 8,
  FaceDetectFilter = 9,
  MaskToGrayFilter = 10,
  Sink = 11,
};

// "Invalid" outside 1 to 11.
const char* GetStreamTypeName(VideoStreamType type);

// A node of the stream graph. Frames enter at sources, pass filters and leave
// at sinks; every node hands its output to its next nodes. The first next node
// works on the sender's frame, every further one on its own pool copy
// (hardware-buffer frames are never copied). Nodes are shared between the
// manager's node map and the next lists of their upstream nodes.
//
// Delivery runs on capture and posting threads; linking runs on the logic
// executor. The next list is replaced whole on every link change, so a
// delivery holds the list it started with without copying it; the node mutex
// guards the pointer to it only and is never held while a next node runs.
class VideoStream : public std::enable_shared_from_this<VideoStream> {
 public:
  VideoStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager, VideoStreamType streamType);
  virtual ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  virtual void StartVideoStream();
  virtual void StopVideoStream();
  // The sender has checked that this node is started.
  virtual void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame);
  virtual void CursorFrameProcess(int preStreamNodeId, const marl::video::CursorFrame& frame);

  void DeliveryVideoFrame(const marl::video::VideoFrame& frame);
  void DeliveryCursorFrame(const marl::video::CursorFrame& frame);

  // Appends `next` unless it is already linked or would close a cycle.
  void AddNextStream(const std::shared_ptr<VideoStream>& next);
  // Removes the entry referring to `next`; an unlinked node is ignored.
  void RemoveNextStream(const std::shared_ptr<VideoStream>& next);
  // Whether `streamNodeId` is reachable through next links (this node excluded).
  bool HasDownstreamNode(int streamNodeId) const;
  std::vector<std::shared_ptr<VideoStream>> GetNextStreams() const;

  int GetStreamNodeId() const { return m_streamNodeId; }
  VideoStreamType GetStreamType() const { return m_streamType; }
  bool IsStarted() const { return m_isStarted.load(); }
  const char* GetStreamTypeName() const { return ::marl::business::talk::media::video::GetStreamTypeName(m_streamType); }

 protected:
  void TraceVideoFrame(int preStreamNodeId, const marl::video::VideoFrame& frame, const std::string& streamId);
  void TraceCursorFrame(int preStreamNodeId, const marl::video::CursorFrame& frame, const std::string& streamId);

  using NextStreams = std::vector<std::shared_ptr<VideoStream>>;
  std::shared_ptr<const NextStreams> CurrentNextStreams() const;

  mutable std::mutex m_streamMutex;
  std::shared_ptr<const NextStreams> m_nextStreams = std::make_shared<const NextStreams>();
  std::atomic<uint64_t> m_videoFrameCount{0};
  std::atomic<uint64_t> m_cursorFrameCount{0};
  const int32_t m_traceInterval = 30;
  std::shared_ptr<FrameManager> m_frameManager;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  std::atomic<bool> m_isStarted{false};
  const int32_t m_streamNodeId;
  const VideoStreamType m_streamType;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
