#pragma once

#include <cstdint>
#include <vector>

#include "rtckit/modules/desktop_capture/desktop_geometry.h"
#include "rtckit/rtc_base/ref_count.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// One display of the desktop.
struct RTCKIT_EXPORT DesktopDisplayConfiguration {
  uint32_t id = 0;
  // In desktop points and in pixels.
  DesktopRect bounds;
  DesktopRect pixel_bounds;
  // Pixels per point.
  float dip_to_pixel_scale = 1.0f;
  bool is_builtin = false;
};

// The whole desktop: the union of its displays, in the system's order.
struct RTCKIT_EXPORT DesktopConfiguration {
  DesktopRect bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
  std::vector<DesktopDisplayConfiguration> displays;

  // The display with `id`, or null.
  const DesktopDisplayConfiguration* FindDisplayConfigurationById(uint32_t id) const {
    for (const DesktopDisplayConfiguration& d : displays)
      if (d.id == id) return &d;
    return nullptr;
  }
};

// Keeps the current desktop configuration up to date. Shared by reference
// count; desktop_configuration() may be called on any thread.
class RTCKIT_EXPORT DesktopConfigurationMonitor : public rtc::RefCountInterface {
 public:
  virtual DesktopConfiguration desktop_configuration() = 0;

 protected:
  ~DesktopConfigurationMonitor() override = default;
};

}  // namespace webrtc
