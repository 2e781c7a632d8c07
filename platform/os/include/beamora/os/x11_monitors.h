#pragma once
// RandR monitors under the name the display gives itself, for finding a
// particular device's screen among the computer's displays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"
#include "beamora/os/x11_connection.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT X11NamedMonitor {
  uint64_t handle = 0;  // X11Monitor::id, the capture layer's display id
  std::string name;     // EDID monitor name, otherwise the monitor's name atom
  // Root-window coordinates; right and bottom are exclusive.
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The monitor-name descriptor (tag 0xFC) of an EDID base block, up to its
// line feed and without trailing spaces; empty when the block has none or is
// not a base block.
BEAMORA_OS_EXPORT std::string EdidMonitorName(const uint8_t* edid, std::size_t size);

// The monitors of X11Desktop::Monitors in the server's order, each named by
// its first output's EDID when that has a name.
BEAMORA_OS_EXPORT X11Status ListNamedMonitors(std::vector<X11NamedMonitor>* monitors);

}  // namespace beamora::os
