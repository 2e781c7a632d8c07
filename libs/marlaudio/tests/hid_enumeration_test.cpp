// The C-style HID device list: record rules over hand-made devices.
#include "marl/audio_device/hid_enumeration.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "beamora/os/hid_devices.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/log/log_manager.h"

namespace {

using namespace marl::business::talk::media::audio_device;

// Feeds hand-made devices to the enumeration and walks the linked list it returns, checking the
// vendor and product filter, the text rules and what absent fields become. Records flattens a list
// into a vector of borrowed pointers, empty for a null list, so the vector is usable only until
// that list is freed. A second test runs without a source of its own and covers opening and
// closing the manager.
std::vector<HidDeviceRecord*> Records(HidDeviceRecord* list) {
  std::vector<HidDeviceRecord*> out;
  for (; list; list = list->next) out.push_back(list);
  return out;
}

TEST(HidEnumeration, RecordsKeepTheirRulesAndFreeTogether) {
  beamora::testing::LogCapture log;
  marl::base::log::LogManager::GetCommonLogger("marl.audio.hid")->SetLevel(marl::base::log::Level::kDebug);
  const auto source = [] {
    std::vector<beamora::os::HidDeviceRecord> devices(4);
    devices[0].path = "/dev/hidraw0";
    devices[0].vendorId = 0x6993;
    devices[0].productId = 0xB001;
    devices[0].locationId = 0x01230000;
    devices[0].release = 0x0102;
    devices[0].usagePage = 0xFF00;
    devices[0].usage = 1;
    devices[0].interface = 3;  // the record says -1 all the same
    devices[0].product = L"Speakerphone";
    devices[1].vendorId = 0x1234;  // another vendor
    devices[2].vendorId = 0x6993;
    devices[2].productId = 0xB002;
    devices[2].serial = std::wstring(300, L'7');
    devices[2].manufacturer = std::wstring{L'M', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'k'};
    devices[3].vendorId = 0x6993;
    devices[3].productId = 0xB003;
    return devices;
  };
  // Product 0 matches any product, so only the vendor filters: devices 0, 2 and 3 become records
  // 0, 1 and 2.
  HidDeviceRecord* list = EnumerateHidDevices(0x6993, 0, source);
  const auto records = Records(list);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_STREQ(records[0]->path, "/dev/hidraw0");
  EXPECT_EQ(records[0]->locationId, 0x01230000u);
  EXPECT_EQ(records[0]->releaseNumber, 0x0102);
  EXPECT_EQ(records[0]->usagePage, 0xFF00);
  EXPECT_EQ(records[0]->usage, 1);
  EXPECT_STREQ(records[0]->product, L"Speakerphone");
  EXPECT_STREQ(records[0]->serialNumber, L"");  // absent serial: empty, not null
  // The serial of 300 characters is cut to 255.
  EXPECT_EQ(std::wcslen(records[1]->serialNumber), 255u);
  EXPECT_STREQ(records[1]->manufacturer, L"M??k");
  EXPECT_STREQ(records[1]->path, "");
  for (const HidDeviceRecord* record : records) {
    EXPECT_EQ(record->interfaceNumber, -1);
    ASSERT_NE(record->spareText, nullptr);
    EXPECT_STREQ(record->spareText, "");
    EXPECT_NE(record->manufacturer, nullptr);
  }
  HidDeviceRecord* one = EnumerateHidDevices(0x6993, 0xB003, source);
  EXPECT_EQ(Records(one).size(), 1u);
  FreeHidDeviceList(one);
  // The pointers in `records` dangle from here on.
  FreeHidDeviceList(list);
  FreeHidDeviceList(nullptr);
  EXPECT_EQ(EnumerateHidDevices(0x4242, 0, source), nullptr);
  // One start line for each of the three enumerations above, including the one that finds nothing.
  EXPECT_GE(log.Count("Hid enumerate start"), 3);
  EXPECT_GE(log.Count("Location id get"), 3);
}

TEST(HidEnumeration, TheMakersDevicesAreNotAttachedHere) {
  EXPECT_EQ(OpenHidManager(), 0);
  EXPECT_EQ(EnumerateHidDevices(0x6993, 0), nullptr);
  EXPECT_EQ(CloseHidManager(), 0);
  EXPECT_EQ(OpenHidManager(), 0);
}

}  // namespace
