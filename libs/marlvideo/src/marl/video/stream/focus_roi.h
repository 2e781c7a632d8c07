#pragma once

#include <algorithm>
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

// `to` - `from` without overflow, within the int32 range.
inline int32_t Extent(int32_t from, int32_t to) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{to} - from, INT32_MIN, INT32_MAX));
}

// Clips the x, y, width and height of `rect` to a frameWidth x frameHeight
// frame; false when nothing of it is left.
template <typename Rect>
bool ClipToFrame(Rect& rect, int32_t frameWidth, int32_t frameHeight) {
  const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, frameWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, frameHeight);
  const int32_t left = std::max(rect.x, 0);
  const int32_t top = std::max(rect.y, 0);
  if (right <= left || bottom <= top) return false;
  rect.x = left;
  rect.y = top;
  rect.width = static_cast<int32_t>(right - left);
  rect.height = static_cast<int32_t>(bottom - top);
  return true;
}

}  // namespace marl::business::talk::media::video
