#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/stream/video_stream.h"

namespace marl::business::talk::media::video {

// The sink's last cursor picture: the record and the bytes it points to,
// shared with every copy handed out so a replaced picture stays readable.
struct SinkCursorData {
  marl::video::CursorFrame frame;
  std::shared_ptr<const std::vector<uint8_t>> image;
};

// The end of a path: hands each frame and cursor frame with its stream id to
// the signals' slots. While paused it repeats one frozen frame, held by its
// own source-3 reference until resume, the next pause or destruction.
class SinkStream final : public VideoStream {
 public:
  using FrameSignal = marl::base::threading::Signal<void(const std::string&, const marl::video::VideoFrame&)>;
  using CursorSignal = marl::base::threading::Signal<void(const std::string&, const marl::video::CursorFrame&)>;

  std::shared_ptr<FrameSignal> onVideoFrame = std::make_shared<FrameSignal>();
  std::shared_ptr<CursorSignal> onCursorFrame = std::make_shared<CursorSignal>();

  SinkStream(int streamNodeId, std::string streamId, std::shared_ptr<FrameManager> frameManager);
  ~SinkStream() override;

  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;
  void CursorFrameProcess(int preStreamNodeId, const marl::video::CursorFrame& frame) override;

  void PauseVideoStream();
  void ResumeVideoStream();
  bool IsPaused() const;

  void SetCursorHideState(bool hide);
  bool GetCursorHideState() const;
  // Keeps its own copy of the cursor picture bytes.
  void SetCursorData(const marl::video::CursorFrame& frame);
  SinkCursorData GetCursorData() const;

  const std::string& GetStreamId() const { return m_streamId; }

 private:
  void ReleaseCachedFrameLocked();

  const std::string m_streamId;
  mutable std::mutex m_mutex;  // pause state and frozen frame; cursor state
  SinkCursorData m_cursorData;
  marl::video::VideoFrame m_cachedFrame;
  bool m_cursorHideState = false;
  bool m_isPause = false;
  std::atomic<bool> m_pausedFlag{false};  // m_isPause, read by deliveries without the lock
};

}  // namespace marl::business::talk::media::video
