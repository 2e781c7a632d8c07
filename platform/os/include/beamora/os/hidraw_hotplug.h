#pragma once
// Hot-plug of hidraw nodes: the system's udev monitor, and the pieces it is
// built from.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "beamora/os/device_hotplug.h"
#include "beamora/os/os_export.h"

namespace beamora::os {

// What udev knows of an arrived hidraw node, by name: "DEVNAME" (the node),
// the HID parent's "HID_ID" ("bus:vendor:product", hex) and "HID_UNIQ" (the
// serial), and its "report_descriptor" (the bytes). None when absent.
using HidrawAttributes = std::function<std::optional<std::string>(const std::string& name)>;

// The arrival of the node `attributes` describe; none without a node or with
// an unreadable HID_ID.
BEAMORA_OS_EXPORT std::optional<HotplugEvent> HidrawArrival(const HidrawAttributes& attributes);

// Arrivals by node, so that a removal (whose node no longer has attributes to
// read) reports what its arrival did.
class BEAMORA_OS_EXPORT ArrivalTable {
 public:
  // False when the same arrival is already known (seen both in the listing at
  // the start and by the monitor).
  bool Arrive(const HotplugEvent& event);
  // The arrival of `path` as a removal, and forgets it; none when unknown.
  std::optional<HotplugEvent> Remove(const std::string& path);
  size_t Size() const { return m_arrived.size(); }

 private:
  std::map<std::string, HotplugEvent> m_arrived;
};

// A udev monitor on the "hidraw" subsystem. The nodes present at the start
// are reported first, as arrivals. Start fails (one line on stderr) where the
// system refuses the monitor.
BEAMORA_OS_EXPORT std::unique_ptr<HotplugSource> NewUdevHotplugSource();

}  // namespace beamora::os
