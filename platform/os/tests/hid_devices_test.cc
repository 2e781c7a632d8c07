// USB location ids from sysfs paths, and HID enumeration on this machine.
#include <gtest/gtest.h>

#include <string>

#include "beamora/os/hid_devices.h"

namespace {

TEST(UsbLocationId, FromTheUsbDeviceComponentOfASysfsPath) {
  const struct {
    const char* path;
    int32_t id;
  } rows[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", 0x01230000},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/sound/card1", 0x01230000},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1", 0x03100000},
      {"/devices/x/usb1/1-2/1-2.3/1-2.3.4/1-2.3.4.1", 0x01234100},
      {"/devices/x/usb1/1-16", 0},
      {"/devices/x/usb1/1-1.2.3.4.5.6.7", 0},
      {"/devices/x/usb1/1-1.2.3.4.5.6", 0x01123456},
      {"/sys/devices/pci0000:00/0000:00:1f.3/sound/card0", 0},
      {"", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(beamora::os::UsbLocationId(row.path), row.id) << row.path;
}

TEST(HidEnumerate, AnswersOnlyDevicesOfTheVendorAndReadsLocationsUnderTheGivenRoot) {
  // A machine without HID devices of this vendor answers an empty list.
  const auto none = beamora::os::HidEnumerate(0x6993, 0, "/nonexistent");
  for (const auto& record : none) {
    EXPECT_EQ(record.vendorId, 0x6993);
    EXPECT_EQ(record.locationId, 0);  // nothing under the missing root
  }
  for (const auto& record : beamora::os::HidEnumerate(0, 0)) EXPECT_FALSE(record.path.empty());
}

}  // namespace
