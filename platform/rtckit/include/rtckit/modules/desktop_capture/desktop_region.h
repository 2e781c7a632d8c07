#pragma once

#include <cstddef>
#include <vector>

#include "rtckit/modules/desktop_capture/desktop_geometry.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// A set of rectangles, kept in the order they were added (empty ones are
// never stored). Rectangles may overlap; the region is their union.
class RTCKIT_EXPORT DesktopRegion {
 public:
  // Walks the rectangles in region order.
  class Iterator {
   public:
    explicit Iterator(const DesktopRegion& target) : region_(target) {}
    bool IsAtEnd() const { return index_ >= region_.rects_.size(); }
    void Advance() { ++index_; }
    const DesktopRect& rect() const { return region_.rects_[index_]; }

   private:
    const DesktopRegion& region_;
    size_t index_ = 0;
  };

  DesktopRegion() = default;
  explicit DesktopRegion(const DesktopRect& rect) { AddRect(rect); }

  bool is_empty() const { return rects_.empty(); }
  size_t rect_count() const { return rects_.size(); }
  void Clear() { rects_.clear(); }
  void SetRect(const DesktopRect& rect) {
    Clear();
    AddRect(rect);
  }
  void AddRect(const DesktopRect& rect) {
    if (!rect.is_empty()) rects_.push_back(rect);
  }
  void AddRegion(const DesktopRegion& region) {
    for (const DesktopRect& r : region.rects_) rects_.push_back(r);
  }
  // Clips every rectangle to `rect`, dropping those that become empty.
  void IntersectWith(const DesktopRect& rect);
  void Translate(int32_t dx, int32_t dy);
  void Swap(DesktopRegion* region) { rects_.swap(region->rects_); }

 private:
  std::vector<DesktopRect> rects_;
};

}  // namespace webrtc
