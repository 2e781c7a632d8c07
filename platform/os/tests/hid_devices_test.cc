// USB location ids from sysfs paths, and HID enumeration on this machine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "beamora/os/hid_devices.h"

namespace {

TEST(UsbLocationId, FromTheUsbDeviceComponentOfASysfsPath) {
  const struct {
    const char* path;
    // The bus number fills the top byte and each port one hex digit after it, left to right: 1-2.3
    // gives 01, 2, 3 and zeros, 0x01230000. Port 16 does not fit one digit and a seventh port has
    // no digit left, so both give 0, as does a path without a USB device.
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

// A sysfs tree under a private folder: hidraw nodes link to device folders,
// USB devices hold busnum and devpath.
class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp writes the unique suffix into this buffer, so it has to be a writable array.
    char pattern[] = "/tmp/beamora-sysfs-XXXXXX";
    m_root = ::mkdtemp(pattern);
    std::filesystem::create_directories(m_root + "/class/hidraw");
  }
  // remove_all deletes the device links themselves and does not follow them.
  ~FakeSysfs() { std::filesystem::remove_all(m_root); }
  const std::string& Root() const { return m_root; }
  // A USB device folder at `devices` (relative) with its bus and port path.
  void UsbDevice(const std::string& devices, const std::string& bus, const std::string& devpath) {
    const std::string dir = m_root + "/devices/" + devices;
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the value is on disk before a
    // lookup reads it.
    std::ofstream(dir + "/busnum") << bus << "\n";
    std::ofstream(dir + "/devpath") << devpath << "\n";
  }
  // hidraw node `node` whose device link points at `devices` (relative).
  void Node(const std::string& node, const std::string& devices) {
    const std::string dir = m_root + "/devices/" + devices;
    // Folders that UsbDevice already made are accepted, so a node can be placed below its USB
    // device.
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(m_root + "/class/hidraw/" + node);
    std::filesystem::create_directory_symlink(dir, m_root + "/class/hidraw/" + node + "/device");
  }

 private:
  std::string m_root;
};

TEST(HidLocationId, WalksUpFromTheHidrawNodeToTheUsbDevice) {
  FakeSysfs sysfs;
  const std::string pci = "pci0000:00/0000:00:14.0/";
  sysfs.UsbDevice(pci + "usb1/1-2/1-2.3", "1", "2.3");
  // The link ends two folders below the one with busnum and devpath, so the lookup has to climb
  // past the HID and interface folders to reach bus 1, ports 2.3.
  sysfs.Node("hidraw0", pci + "usb1/1-2/1-2.3/1-2.3:1.3/0003:6993:B001.0001");
  sysfs.UsbDevice(pci + "usb3/3-1", "3", "1");
  sysfs.Node("hidraw1", pci + "usb3/3-1/3-1:1.0/0003:6993:B002.0002");
  sysfs.UsbDevice(pci + "usb2/2-1.2.3.4.5.6", "2", "1.2.3.4.5.6");
  sysfs.Node("hidraw2", pci + "usb2/2-1.2.3.4.5.6/2-1.2.3.4.5.6:1.0/x");
  sysfs.UsbDevice(pci + "usb2/2-1.2.3.4.5.6.7", "2", "1.2.3.4.5.6.7");
  sysfs.Node("hidraw3", pci + "usb2/2-1.2.3.4.5.6.7/2-1.2.3.4.5.6.7:1.0/x");
  sysfs.UsbDevice(pci + "usb4/4-16", "4", "16");
  sysfs.Node("hidraw4", pci + "usb4/4-16/4-16:1.0/x");
  sysfs.Node("hidraw5", "virtual/misc/uhid/0005:6993:B003.0003");  // Bluetooth: no USB ancestor
  std::filesystem::create_directories(sysfs.Root() + "/class/hidraw/hidraw6");  // no device link
  const struct {
    const char* node;
    // A full /dev path and a bare node name are both accepted. hidraw7 has no entry at all, while
    // an empty name and ".." would lead to a folder that is no node.
    uint32_t id;
  } rows[] = {
      {"/dev/hidraw0", 0x01230000}, {"hidraw1", 0x03100000}, {"hidraw2", 0x02123456}, {"hidraw3", 0},
      {"hidraw4", 0},               {"hidraw5", 0},          {"hidraw6", 0},          {"hidraw7", 0},
      {"", 0},                      {"..", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(beamora::os::HidLocationId(sysfs.Root(), row.node), row.id) << row.node;

  // The enumeration over a hand-made source filters and fills the locations.
  const auto source = [](uint16_t, uint16_t) {
    // The source ignores the ids it is given and returns all three records, so the filtering has
    // to happen in HidEnumerate.
    std::vector<beamora::os::HidDeviceRecord> records(3);
    records[0].path = "/dev/hidraw0";
    records[0].vendorId = 0x6993;
    records[1].path = "/dev/hidraw1";
    records[1].vendorId = 0x1234;
    records[2].path = "/dev/hidraw5";
    records[2].vendorId = 0x6993;
    return records;
  };
  const auto found = beamora::os::HidEnumerate(0x6993, 0, sysfs.Root(), source);
  // The record of vendor 0x1234 is dropped. hidraw5 stays although it has no USB ancestor, with
  // location 0.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].locationId, 0x01230000u);
  EXPECT_EQ(found[1].locationId, 0u);
}

TEST(HidEnumerate, TheMakersVendorIsNotAttachedHere) {
  ASSERT_TRUE(beamora::os::HidInit());
  EXPECT_TRUE(beamora::os::HidEnumerate(0x6993, 0).empty());
  // With no HID device present the loop body does not run, and the check passes.
  for (const auto& record : beamora::os::HidEnumerate(0, 0)) EXPECT_FALSE(record.path.empty());
}

TEST(WideToUtf8, EncodesAndReplacesNonCharacters) {
  EXPECT_EQ(beamora::os::WideToUtf8(L"SN-1"), "SN-1");
  // One character each of two, three and four UTF-8 bytes; the last needs the 32-bit wchar_t of
  // Linux.
  EXPECT_EQ(beamora::os::WideToUtf8(std::wstring{L'\u00e9', L'\u20ac', static_cast<wchar_t>(0x1F600)}),
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // A lone surrogate and the first value past 0x10FFFF each become one question mark.
  EXPECT_EQ(beamora::os::WideToUtf8(std::wstring{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}), "??");
}

}  // namespace
