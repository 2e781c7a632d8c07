#include "beamora/testing/devsim/headset_device.h"

namespace beamora::testing::devsim {

std::vector<uint8_t> HeadsetDescriptor(const HeadsetLayout& layout) {
  std::vector<uint8_t> d = {
      0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01,              // Usage Page (Telephony), Usage (Headset), Collection (Application)
      0x85, 0x01,                                      // Report ID 1
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02,  // Logical 0..1, Size 1, Count 2
      0x09, 0x20, 0x09, 0x2F, 0x81, 0x22,              // Hook Switch, Phone Mute: Input (Data, Var, Abs, No Preferred)
      0x95, 0x06, 0x81, 0x01,                          // Count 6: Input (Constant)
      0x15, 0x01, 0x25, 0x0C, 0x75, 0x04, 0x95, 0x01,  // Logical 1..12, Size 4, Count 1
      0x19, 0xB0, 0x29, 0xBB, 0x81, 0x00,              // Usage Min/Max Phone Key 0 .. Pound: Input (Data, Array)
      0x95, 0x01, 0x81, 0x01,                          // Count 1 (4 bits): Input (Constant)
      0x85, 0x02,                                      // Report ID 2
  };
  if (layout.indicatorPage > 0xFF) {
    d.insert(d.end(), {0x06, static_cast<uint8_t>(layout.indicatorPage), static_cast<uint8_t>(layout.indicatorPage >> 8)});
  } else {
    d.insert(d.end(), {0x05, static_cast<uint8_t>(layout.indicatorPage)});
  }
  const auto count = static_cast<uint8_t>(layout.indicators.size());
  d.insert(d.end(), {0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, count});
  for (uint8_t usage : layout.indicators) d.insert(d.end(), {0x09, usage});
  d.insert(d.end(), {0x91, 0x22});  // Output (Data, Var, Abs, No Preferred)
  if (count % 8) d.insert(d.end(), {0x95, static_cast<uint8_t>(8 - count % 8), 0x91, 0x01});
  d.push_back(0xC0);  // End Collection
  return d;
}

DeviceModel HeadsetDevice(const std::string& name, uint16_t vid, uint16_t pid, const std::string& serial,
                          const HeadsetLayout& layout) {
  DeviceModel device;
  device.name = name;
  device.vid = vid;
  device.pid = pid;
  device.serial = serial;
  device.product = "Headset";
  HidInterfaceModel rcc;
  rcc.name = "rcc";
  rcc.usagePage = 0x0B;
  rcc.usage = 0x05;
  rcc.interfaceNumber = 3;
  rcc.descriptor = HeadsetDescriptor(layout);
  device.hid.push_back(std::move(rcc));
  return device;
}

std::vector<uint8_t> HeadsetInput(bool hook, bool mute, uint8_t key) {
  return {0x01, static_cast<uint8_t>((hook ? 1 : 0) | (mute ? 2 : 0)), static_cast<uint8_t>(key & 0x0F)};
}

}  // namespace beamora::testing::devsim
