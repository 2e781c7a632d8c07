#pragma once

namespace webrtc {

// Clockwise rotation, in degrees, that makes a frame display upright.
enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

}  // namespace webrtc
