#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtckit/modules/desktop_capture/desktop_frame.h"

namespace zrtc::zxcapture {

// Left, top, right, bottom in global desktop points; empty unless
// left < right and top < bottom.
struct DesktopRectLTRB {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return !(left < right && top < bottom); }
  bool operator==(const DesktopRectLTRB& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const DesktopRectLTRB& o) const { return !(*this == o); }
  // The larger left/top and smaller right/bottom; may be empty.
  DesktopRectLTRB Intersect(const DesktopRectLTRB& o) const;
  // Width x height of the intersection, 0 when it is empty.
  int64_t IntersectionArea(const DesktopRectLTRB& o) const;
};

// One display of the desktop configuration.
struct DisplayRecord {
  uint32_t id = 0;
  DesktopRectLTRB bounds;
  DesktopRectLTRB pixelBounds;
  // Pixel size of the mode with the largest pixel width.
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  float scale = 1.0f;
  bool builtin = false;
};

struct DesktopConfig {
  DesktopRectLTRB bounds;
  DesktopRectLTRB pixelBounds;
  float scale = 1.0f;
  std::vector<DisplayRecord> displays;

  // Desktop bounds, pixel bounds, scale and, per display, id, bounds, pixel
  // bounds and scale (not the maximum size or the built-in flag).
  bool SameLayout(const DesktopConfig& other) const;
};

// A window as the window list describes it. Missing values read as 0, -1
// (layer) or empty.
struct WindowDescription {
  uint32_t number = 0;
  int32_t ownerPid = 0;
  std::string ownerName;
  std::string name;
  int32_t layer = -1;
  bool hasBounds = false;
  double x = 0, y = 0, width = 0, height = 0;
  bool onScreen = false;

  // x, y, width and height each truncated; 0, 0, 0, 0 without bounds.
  DesktopRectLTRB Rect() const;
};

// Window-list options.
constexpr uint32_t kWindowListOnScreenOnly = 1;
constexpr uint32_t kWindowListAboveWindow = 2;
constexpr uint32_t kWindowListIncludingWindow = 8;
constexpr uint32_t kWindowListExcludeDesktopElements = 16;
constexpr uint32_t kWindowListRelative = 27;  // 1 + 2 + 8 + 16
// Image options.
constexpr int32_t kImageBestResolution = 10;     // best resolution + opaque
constexpr int32_t kImageNominalResolution = 18;  // nominal resolution + opaque

// The platform services the window-list path relies on. Called on the
// capture timer's thread (and at start on the source thread).
class WindowProvider {
 public:
  virtual ~WindowProvider() = default;
  // Front to back. Option 1: every on-screen window; option 27: the window
  // `relativeTo` and those in front of it (every on-screen window when it is
  // not on screen). Nothing when the query failed.
  virtual std::optional<std::vector<WindowDescription>> CopyWindowInfo(uint32_t option, uint64_t relativeTo) = 0;
  // Nothing when the window does not exist.
  virtual std::optional<WindowDescription> DescribeWindow(uint64_t number) = 0;
  virtual bool IsBuiltinDisplay(uint32_t displayId) = 0;
  virtual DesktopConfig GetDesktopConfiguration() = 0;
  // On: images may be brought up to date from what changed on the screen, and
  // an unchanged screen gives the previous image's memory again. Only while
  // nobody writes into the delivered frames (the cursor is not drawn in).
  virtual void SetIncremental(bool /*on*/) {}
  // One composed image of exactly `windows` over `rect`, stamped with its
  // capture time; `reuse` may serve as the frame when its size fits. Null
  // when no image could be made. The image is opaque: its alpha bytes carry
  // no meaning and are not necessarily 0xFF.
  virtual std::unique_ptr<webrtc::DesktopFrame> CreateImage(const std::vector<uint64_t>& windows,
                                                            const DesktopRectLTRB& rect, int32_t options,
                                                            std::unique_ptr<webrtc::DesktopFrame> reuse) = 0;
};

// The X11 provider over the calling thread's X connection.
std::unique_ptr<WindowProvider> CreateX11WindowProvider();

}  // namespace zrtc::zxcapture
