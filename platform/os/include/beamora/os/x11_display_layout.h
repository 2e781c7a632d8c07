#pragma once

// The arrangement of the X server's RandR monitors, read and changed on the
// calling thread's connection. Monitors the user defined (RandR 1.5, not
// automatic) are moved with RRSetMonitor; a monitor of an output is moved
// through that output's CRTC, growing the screen when it must.

#include <cstdint>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"
#include "beamora/os/x11_connection.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT DisplayPlacement {
  uint32_t name_atom = 0;
  std::string name;
  bool primary = false;
  bool automatic = true;
  std::vector<uint32_t> outputs;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  uint32_t width_mm = 0;
  uint32_t height_mm = 0;
};

// The active monitors in the server's order.
BEAMORA_OS_EXPORT X11Status ReadDisplayPlacements(std::vector<DisplayPlacement>* monitors);
// Moves (and for defined monitors resizes) each monitor to its rectangle.
// False, with `failed` naming the refused request, when the server refused one.
BEAMORA_OS_EXPORT bool ApplyDisplayPlacements(const std::vector<DisplayPlacement>& monitors, std::string* failed);

}  // namespace beamora::os
