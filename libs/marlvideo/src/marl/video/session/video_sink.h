#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_stats_types.h"
#include "marl/video_ai/video_ai.h"
#include "zrtc/video_engine.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// Maps an engine user id to the id the module reports (the SVC session's
// subscription helper; absent for AVC and custom sessions).
class SubscribeIdMap {
 public:
  virtual ~SubscribeIdMap() = default;
  virtual int MapUserId(int userId) const = 0;
};

// What the engine received, as the module's records. The handlers run on the
// engines' delivery threads (one sink may serve several engines); slots run
// synchronously on that thread, a slot's exception is logged and the frame
// still released. An engine frame is held by the frame manager (source 2)
// only for the emission.
//
// The video AI module, when the process has one at construction, is held for
// the sink's life as one user of its mask-to-gray converter (InitEfxPublic
// then, ReleaseMaskToGray once at teardown, so another sink's teardown never
// takes the converter from this one); decoded frames run its MaskToGray while
// the stream-id switch is off. Every call through it holds m_videoAiMutex, so
// the teardown waits for a conversion under way.
class VideoSink : public zrtc::IVideoFrameSink, public std::enable_shared_from_this<VideoSink> {
 public:
  VideoSink(int talkId, marl::video::VideoType type, std::shared_ptr<VideoFrameMemoryPool> framePool,
            std::shared_ptr<FrameManager> frameManager, std::shared_ptr<SubscribeIdMap> idMap);
  ~VideoSink() override;

  bool OnFrame(int32_t userId, zrtc::IVideoFrame* frame) override;
  bool OnCursor(int32_t userId, zrtc::ICursorFrame* cursor) override;
  bool OnRemoteStream(int32_t userId, zrtc::IRecvStreamData* stream) override;
  bool OnRemoteStreamCursor(int32_t userId, zrtc::IRecvCursorInfo* cursor) override;

  void SetStreamIdEnable(bool enable) { m_bStreamIdEnable = enable; }
  bool IsStreamIdEnable() const { return m_bStreamIdEnable; }

  marl::base::threading::Signal<void(int, int, const marl::video::VideoFrameProperties&, const marl::video::VideoFrame&,
                                     zrtc::IVideoFrame*)>
      onVideoFrame;
  marl::base::threading::Signal<void(int, marl::video::VideoType, const marl::video::CursorFrame&, int)> onRemoteCursor;
  marl::base::threading::Signal<void(int, const marl::video::RecVideoData&, marl::video::RecVideoType)> onRemoteStream;
  marl::base::threading::Signal<void(int, const marl::video::RecCursorData&)> onRemoteStreamCursor;
  marl::base::threading::AsyncSignal<int, marl::video::VideoType> onMemoryFull;

 private:
  // The video AI module's gray picture of the frame's mask (gray marked
  // valid on success); nothing without the module.
  void MaskToGray(marl::video::VideoFrame& frame, uint64_t count);

  int m_talkId;
  marl::video::VideoType m_type;
  std::atomic<uint64_t> m_frameCount{0};
  std::atomic<uint64_t> m_cursorCount{0};
  std::shared_ptr<VideoFrameMemoryPool> m_framePool;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<SubscribeIdMap> m_idMap;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::video_ai::VideoAi> m_videoAi;
  std::mutex m_videoAiMutex;
  std::atomic<bool> m_bStreamIdEnable{true};
};

}  // namespace marl::business::talk::media::video
