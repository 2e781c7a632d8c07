#pragma once
// HID devices (hidapi over hidraw) and USB location ids.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT HidDeviceRecord {
  std::string path;  // the hidraw node, "/dev/hidrawN"
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint32_t locationId = 0;  // of the device's USB ancestor; 0 when none
  std::wstring serial;      // absent texts are empty
  uint16_t release = 0;
  std::wstring manufacturer;
  std::wstring product;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  int interface = -1;
  std::string transport;  // "USB", "Bluetooth", "I2C", "SPI"; empty when unknown
};

// The attached devices of `vendor` and `product` (0 matches any), their
// location ids not yet read.
using HidDeviceSource = std::function<std::vector<HidDeviceRecord>(uint16_t vendor, uint16_t product)>;

// hid_init once per process: true when it succeeded (a failed call is tried
// again by the next one).
BEAMORA_OS_EXPORT bool HidInit();
// hid_exit; a later HidInit initialises again.
BEAMORA_OS_EXPORT void HidExit();

// The HID devices of `vendor` and `product` (0 matches any) with their
// location ids. Empty without devices, without hidraw or when HidInit fails.
BEAMORA_OS_EXPORT std::vector<HidDeviceRecord> HidEnumerate(uint16_t vendor, uint16_t product);
// The same over `source`, locations read under `sysfsRoot`.
BEAMORA_OS_EXPORT std::vector<HidDeviceRecord> HidEnumerate(uint16_t vendor, uint16_t product, const std::string& sysfsRoot,
                                          const HidDeviceSource& source);

// The location id of hidraw node `node` ("hidraw3" or "/dev/hidraw3"):
// <root>/class/hidraw/<node>/device resolved and walked up to the USB device
// holding busnum and devpath. 0 without such an ancestor.
BEAMORA_OS_EXPORT uint32_t HidLocationId(const std::string& sysfsRoot, const std::string& node);

// The location id of the USB device named by the last "B-P[.P...]"
// component of a sysfs path (an interface "B-P:C.I" or anything after it,
// such as ".../sound/card1", is looked through): the bus in bits 31-24, one
// nibble per port from bit 23 down. 0 when there is no such component, or it
// has more than six ports, or a port outside 1-15.
BEAMORA_OS_EXPORT int32_t UsbLocationId(const std::string& sysfsPath);

// UTF-8 of a wide text; code points that are not characters become "?".
BEAMORA_OS_EXPORT std::string WideToUtf8(const std::wstring& text);

}  // namespace beamora::os
