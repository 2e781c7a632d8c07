#pragma once
// The video module's events as a Qt signal: only the video event is handled,
// logged under "VideoLogic" and emitted on the framework's callback executor;
// receivers on the UI thread get it queued. The other operations keep their
// empty defaults.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/video/video_observer.h"
#pragma pop_macro("signals")
// clang-format off
#include <QObject>
// clang-format on

#include <cstdint>
#include <memory>

Q_DECLARE_INTERFACE(marl::video::VideoObserver, "marl::video::VideoObserver")

class VideoObserver : public QObject, public marl::video::VideoObserver {
  Q_OBJECT
  Q_INTERFACES(marl::video::VideoObserver)

 public:
  // Registers the enumerations the signal carries; use GetInstance.
  VideoObserver();

  // The one instance, created on the first call and kept until the process ends.
  static std::shared_ptr<VideoObserver> GetInstance();

  void onVideoEvent(int talkId, marl::video::VideoType type, marl::video::MediaDirection direction,
                    marl::video::VideoEvent event) override;

 signals:
  void SignalOnVideoEvent(int32_t talkId, marl::video::VideoType type, marl::video::MediaDirection direction,
                          marl::video::VideoEvent event);
};
