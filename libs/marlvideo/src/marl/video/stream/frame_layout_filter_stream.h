#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "marl/base/threading/signal.h"
#include "marl/video/stream/video_stream.h"
#include "marl/video/video_capture_types.h"
#include "zrtc/frame_layout.h"

namespace marl::business::talk::media::video {

// The engine's composed frames as frame records: each refers to the engine's
// memory (frameType 1) and holds one engine reference while `onVideoFrame`
// runs. Engine thread.
class FrameLayoutSink final : public zrtc::IVideoFrameSink {
 public:
  using FrameSignal = marl::base::threading::Signal<void(const marl::video::VideoFrame&)>;

  explicit FrameLayoutSink(std::shared_ptr<FrameManager> frameManager);

  bool OnFrame(int32_t userId, zrtc::IVideoFrame* frame) override;
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }

  std::shared_ptr<FrameSignal> onVideoFrame = std::make_shared<FrameSignal>();

 private:
  std::atomic<uint64_t> m_frameCount{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<FrameManager> m_frameManager;
};

// Composes the frames of several cameras: each incoming frame goes to the
// engine's frame-layout composer tagged with the node it came from, and the
// composed frames go on to the next nodes from the engine's thread. Start and
// stop run on the stream manager's fiber; frames arrive from the cameras'
// delivery threads, several at once. Own it by std::shared_ptr.
class FrameLayoutFilterStream final : public VideoStream {
 public:
  FrameLayoutFilterStream(int streamNodeId, std::shared_ptr<FrameManager> frameManager,
                          marl::video::FrameLayoutInfo layout);

  // Configures the engine (on a worker thread, awaited) and connects its
  // frames; nothing when started.
  void StartVideoStream() override;
  void StopVideoStream() override;
  void VideoFrameProcess(int preStreamNodeId, const marl::video::VideoFrame& frame) override;
  marl::video::FrameLayoutInfo GetFrameLayoutInfo() const;
  void UpdateFrameLayout(const marl::video::FrameLayoutInfo& layout);

 private:
  zrtc::FrameLayoutConfig MakeConfig(const marl::video::FrameLayoutInfo& layout) const;

  mutable std::mutex m_layoutMutex;
  marl::video::FrameLayoutInfo m_layoutInfo;
  std::shared_ptr<zrtc::IFrameLayoutApi> m_frameLayoutApi;
  std::shared_ptr<FrameLayoutSink> m_frameLayoutSink;
};

}  // namespace marl::business::talk::media::video
