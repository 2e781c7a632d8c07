#pragma once

#include <cstdint>

namespace marl::business::talk::media::video {

// A rectangle in frame pixels, as the face-focus crop passes it around.
// `timestamp` and `score` travel with the record unread.
struct FocusRoi {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t faceId = 0;
  int64_t timestamp = 0;
  int32_t score = 0;
  bool operator==(const FocusRoi&) const = default;
};

}  // namespace marl::business::talk::media::video
