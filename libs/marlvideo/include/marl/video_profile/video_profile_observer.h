#pragma once
// The observer of the video profile module's one signal, delivered on the
// framework's callback executor under
// "VideoProfileObserver.onShareModeConfigChanged" with the value as set (5
// stays 5; readers normalise). Held weakly; remove it while still owning it.

#include <memory>

#include "marl/video_profile/video_profile.h"

namespace marl::video_profile {

class VideoProfileObserver {
 public:
  virtual void onShareModeConfigChanged(ShareMode /*mode*/) {}

 protected:
  ~VideoProfileObserver() = default;
};

// Connects the block's member to the observer, filed under its address
// ("addObserver, observer=[..]" on "marl.video_profile"); an expired
// observer connects nothing.
__attribute__((visibility("default"))) void VideoProfileSignalsRegister_AddObserver(
    VideoProfileSignals& signals, const std::weak_ptr<VideoProfileObserver>& observer);
// Ends every connection of a live observer ("removeObserver, observer=[..]").
__attribute__((visibility("default"))) void VideoProfileSignalsRegister_RemoveObserver(
    const std::weak_ptr<VideoProfileObserver>& observer);

}  // namespace marl::video_profile
