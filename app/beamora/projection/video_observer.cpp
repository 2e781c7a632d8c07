#include "projection/video_observer.h"

#include <QMetaType>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "VideoLogic";
}  // namespace

VideoObserver::VideoObserver() {
  qRegisterMetaType<marl::video::VideoType>("marl::video::VideoType");
  qRegisterMetaType<marl::video::MediaDirection>("marl::video::MediaDirection");
  qRegisterMetaType<marl::video::VideoEvent>("marl::video::VideoEvent");
  qRegisterMetaType<int32_t>("int32_t");
}

std::shared_ptr<VideoObserver> VideoObserver::GetInstance() {
  static const std::shared_ptr<VideoObserver> instance = std::make_shared<VideoObserver>();
  return instance;
}

void VideoObserver::onVideoEvent(int talkId, marl::video::VideoType type, marl::video::MediaDirection direction,
                                 marl::video::VideoEvent event) {
  MARLUI_LOG_INFO(kTag, "[call video][{}][callId : {}, type: {}, direction: {}, event:{}]", "OnVideoEvent", talkId,
                  static_cast<int>(type), static_cast<int>(direction), static_cast<int>(event));
  emit SignalOnVideoEvent(talkId, type, direction, event);
}
