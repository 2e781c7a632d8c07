#pragma once

#include <cstdint>
#include <memory>

#include "marl/base/threading/async_signal.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_stats_types.h"
#include "zrtc/video_engine.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// The engine's event callback, decoded into asynchronous signals (members in
// this order; sessions connect to them by name). OnEvent runs on the
// engine's threads and only posts: a handler never blocks the engine. Events
// without the payload they need, a share mode other than 0 or 1 and an
// empty size list of 2003 are logged and dropped.
class EventSink : public zrtc::IEventSink {
 public:
  EventSink(int talkId, int type);
  ~EventSink() override;

  void OnEvent(uint32_t eventId, int size, const void* data) override;

  marl::base::threading::AsyncSignal<marl::video::VideoEvent> onVideoEvent;
  marl::base::threading::AsyncSignal<marl::video::SfuCpuStatus> onSfuCpuStatus;
  marl::base::threading::AsyncSignal<int, int> onSendSizeChanged;
  marl::base::threading::AsyncSignal<int> onCaptureFrameRateChanged;
  marl::base::threading::AsyncSignal<marl::video::ShareMode> onIntelligentShareModeChanged;
  marl::base::threading::AsyncSignal<int, int, int, int, zrtc::ResolutionLimitType> onSendLowerResolution;
  marl::base::threading::AsyncSignal<int, int, int, int, int, zrtc::ResolutionLimitType> onRecvLowerResolution;
  marl::base::threading::AsyncSignal<marl::video::SfuFirstFrameCost> onSfuFirstFrameCost;
  marl::base::threading::AsyncSignal<> onForbidHardwareCodec;
  marl::base::threading::AsyncSignal<int> onRequestKeyFrame;

 private:
  int m_talkId;
  int m_type;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
