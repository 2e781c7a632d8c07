#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "marl/base/threading/clock.h"
#include "marl/base/threading/signal.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

class FrameManager;
class VideoFrameMemoryPool;

// The delivery sink a capture object registers with its source. Each frame
// becomes a VideoFrame registered with the frame manager: share frames
// reference the retained delivery frame (no copy), other memory frames are
// copied into the pool, hardware frames (kinds 2002, 2004) carry the native
// buffer. The frame is emitted on `onFrame` and the sink's own reference ends
// before the call returns; a listener that keeps the frame adds its own.
// Both entries run on the capture module's delivery thread; the signals call
// their slots there.
class CaptureFrameSink final : public zrtc::zxcapture::IVideoFrameDeliverySink,
                               public std::enable_shared_from_this<CaptureFrameSink> {
 public:
  using FrameSignal = marl::base::threading::Signal<void(int, int, marl::video::VideoType,
                                                         const marl::video::VideoFrame&)>;
  using CursorSignal = marl::base::threading::Signal<void(const zrtc::zxcapture::CursorDeliveryInfo&)>;

  FrameSignal onFrame;
  CursorSignal onCursor;

  CaptureFrameSink(int talkId, marl::video::VideoType type, std::shared_ptr<VideoFrameMemoryPool> pool,
                   std::shared_ptr<FrameManager> frameManager, int userId);
  ~CaptureFrameSink() override;

  // The lines the delivery path writes: a rejected conversion, a converted
  // memory frame (debug) and a listener that threw.
  class DeliveryLog {
   public:
    virtual ~DeliveryLog() = default;
    virtual void ConvertFailed(int32_t code) = 0;
    virtual void Converted(const marl::video::VideoFrame& frame) = 0;
    virtual void SlotFailed() = 0;
  };

  void OnFrameIncoming(const zrtc::zxcapture::VideoDeliveryFrame& frame) override;
  void OnCursorInfoIncoming(const zrtc::zxcapture::CursorDeliveryInfo& cursor) override;
  // The conversion, registration and emission of OnFrameIncoming without its
  // rate and sampled lines, for sinks that log in their own terms.
  void DeliverFrame(const zrtc::zxcapture::VideoDeliveryFrame& frame, DeliveryLog& log);

 private:
  class OwnLog final : public DeliveryLog {
   public:
    explicit OwnLog(CaptureFrameSink& sink) : m_sink(sink) {}
    void ConvertFailed(int32_t code) override;
    void Converted(const marl::video::VideoFrame& frame) override;
    void SlotFailed() override;

   private:
    CaptureFrameSink& m_sink;
  };

  void LogRate(const zrtc::zxcapture::VideoDeliveryFrame& frame);
  void LogSampled(const zrtc::zxcapture::VideoDeliveryFrame& frame);
  void DeliverHardware(const zrtc::zxcapture::VideoDeliveryFrame& frame, DeliveryLog& log);
  void DeliverMemory(const zrtc::zxcapture::VideoDeliveryFrame& frame, DeliveryLog& log);
  void Emit(const marl::video::VideoFrame& frame, DeliveryLog& log);

  std::shared_ptr<VideoFrameMemoryPool> m_memoryPool;
  int32_t m_talkId;
  int32_t m_userId;
  marl::video::VideoType m_type;
  int64_t m_frameCount = 0;
  std::shared_ptr<FrameManager> m_frameManager;
  int64_t m_rateFrames = 0;
  int64_t m_rateLastFrames = 0;
  std::optional<marl::base::threading::Clock::TimePoint> m_rateLastTime;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  OwnLog m_ownLog{*this};
};

}  // namespace marl::business::talk::media::video
