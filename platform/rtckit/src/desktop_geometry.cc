/*
 * Intersects rectangles and forms their bounding union in place.
 */
#include "rtckit/modules/desktop_capture/desktop_geometry.h"

#include <algorithm>

namespace webrtc {

void DesktopRect::IntersectWith(const DesktopRect& rect) {
  left_ = std::max(left(), rect.left());
  top_ = std::max(top(), rect.top());
  right_ = std::min(right(), rect.right());
  bottom_ = std::min(bottom(), rect.bottom());
  // Disjoint inputs give crossed edges, such as left 20 and right 10, so they collapse to the
  // default rectangle.
  if (is_empty()) *this = DesktopRect();
}

void DesktopRect::UnionWith(const DesktopRect& rect) {
  // An empty rectangle must not stretch the result.
  if (rect.is_empty()) return;
  if (is_empty()) {
    *this = rect;
    return;
  }
  left_ = std::min(left(), rect.left());
  top_ = std::min(top(), rect.top());
  right_ = std::max(right(), rect.right());
  bottom_ = std::max(bottom(), rect.bottom());
}

}  // namespace webrtc
