/*
 * Clips or shifts a region by applying the operation to each of its rectangles.
 */
#include "rtckit/modules/desktop_capture/desktop_region.h"

#include <vector>

namespace webrtc {

void DesktopRegion::IntersectWith(const DesktopRect& rect) {
  std::vector<DesktopRect> kept;
  for (DesktopRect r : rects_) {
    r.IntersectWith(rect);
    // Rectangles left empty are dropped from the region.
    if (!r.is_empty()) kept.push_back(r);
  }
  rects_.swap(kept);
}

void DesktopRegion::Translate(int32_t dx, int32_t dy) {
  for (DesktopRect& r : rects_) r.Translate(dx, dy);
}

}  // namespace webrtc
