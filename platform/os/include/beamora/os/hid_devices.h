#pragma once
// HID devices (hidapi over hidraw) and USB location ids.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::os {

struct HidDeviceRecord {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t locationId = 0;  // UsbLocationId of the device's USB parent; 0 when none
  std::string serial;
  uint16_t release = 0;
  std::string manufacturer;
  std::string product;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int interface = -1;
};

// The HID devices of `vendor` and `product` (0 matches any); their location
// ids read under `sysfsRoot`. Empty without devices (or without hidraw).
std::vector<HidDeviceRecord> HidEnumerate(uint16_t vendor, uint16_t product, const std::string& sysfsRoot = "/sys");

// The location id of the USB device named by the last "B-P[.P...]"
// component of a sysfs path (an interface "B-P:C.I" or anything after it,
// such as ".../sound/card1", is looked through): the bus in bits 31-24, one
// nibble per port from bit 23 down. 0 when there is no such component, or it
// has more than six ports, or a port outside 1-15.
int32_t UsbLocationId(const std::string& sysfsPath);

}  // namespace beamora::os
