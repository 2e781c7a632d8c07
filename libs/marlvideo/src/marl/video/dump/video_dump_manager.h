#pragma once

#include <string>

#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"

namespace marl::business::talk::media::video {

// Where the pipeline hands frames for dumping to files. Dumping is not
// configurable yet, so every call returns at once. Thread-safe.
class VideoDumpManager {
 public:
  static VideoDumpManager* Instance() {
    static VideoDumpManager instance;
    return &instance;
  }
  void Dump(int /*talkId*/, marl::video::VideoType /*type*/, int /*key*/, int /*stage*/,
            const marl::video::VideoFrame& /*frame*/) {}
};

}  // namespace marl::business::talk::media::video
