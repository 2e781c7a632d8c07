#pragma once

#include <memory>

#include "rtckit/modules/desktop_capture/desktop_frame.h"
#include "rtckit/modules/desktop_capture/desktop_geometry.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// A cursor image and its hot spot (in image pixels). Owns the image.
class RTCKIT_EXPORT MouseCursor {
 public:
  MouseCursor() = default;
  // Takes ownership of `image`.
  MouseCursor(DesktopFrame* image, const DesktopVector& hotspot) : image_(image), hotspot_(hotspot) {}
  MouseCursor(const MouseCursor&) = delete;
  MouseCursor& operator=(const MouseCursor&) = delete;
  ~MouseCursor() = default;

  static MouseCursor* CopyOf(const MouseCursor& cursor);

  void set_image(DesktopFrame* image) { image_.reset(image); }
  const DesktopFrame* image() const { return image_.get(); }
  void set_hotspot(const DesktopVector& hotspot) { hotspot_ = hotspot; }
  const DesktopVector& hotspot() const { return hotspot_; }

 private:
  std::unique_ptr<DesktopFrame> image_;
  DesktopVector hotspot_;
};

}  // namespace webrtc
