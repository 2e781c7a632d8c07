#pragma once

#include <cstdint>
#include <string>

namespace marl::business::talk::media::video {

// A camera or picture capture request. Width, height and frame rate must be
// greater than 0.
struct CaptureInfo {
  static constexpr int32_t kCamera = 1;
  static constexpr int32_t kPicture = 2;

  std::string source;  // camera id or picture path
  int32_t kind = 0;    // kCamera, kPicture; anything else names no capture
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
};

}  // namespace marl::business::talk::media::video
