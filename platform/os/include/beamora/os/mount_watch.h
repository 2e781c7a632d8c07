#pragma once
// Mounted volumes and the USB devices they live on.

#include <cstdint>
#include <optional>
#include <string>

#include "beamora/os/os_export.h"

namespace beamora::os {

struct UsbIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;  // empty when the device has none
};

// The USB device under the volume mounted at `mountPoint`: its block device
// (from the mount table's last entry for that point) followed up through
// sysfs to the first ancestor with "idVendor" and "idProduct". None for a
// volume without a block device (tmpfs) or one not on USB. The tables are
// injectable for tests.
BEAMORA_OS_EXPORT std::optional<UsbIdentity> VolumeUsbDevice(const std::string& mountPoint,
                                                             const std::string& mountinfo = "/proc/self/mountinfo",
                                                             const std::string& sysRoot = "/sys");

}  // namespace beamora::os
