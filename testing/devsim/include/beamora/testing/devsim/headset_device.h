#pragma once
// Telephony headsets for the simulator, their report descriptors written by
// hand from the HID class definition 1.11 and the HID Usage Tables. Input
// reports reach the host through Simulator::Inject; the output reports the
// host writes are in Simulator::Log.
//
// Report 1 in: Hook Switch (0x0B:0x20) and Phone Mute (0x0B:0x2F), one bit
// each, 6 bits padding, then a 4-bit key array of logical 1..12 over Phone
// Key 0 .. Phone Key Pound (0x0B:0xB0..0xBB), 4 bits padding.
// Report 2 out: one bit per indicator of the layout, in its order, padded
// to a byte.

#include <cstdint>
#include <string>
#include <vector>

#include "beamora/testing/devsim/simulator.h"

namespace beamora::testing::devsim {

struct HeadsetLayout {
  uint16_t indicatorPage = 0x08;  // LED page, or a vendor page such as 0xFF40
  std::vector<uint8_t> indicators = {0x17, 0x18, 0x20, 0x09, 0x21};  // Off-Hook Ring Hold Mute Microphone
};

std::vector<uint8_t> HeadsetDescriptor(const HeadsetLayout& layout = {});

// A device "<name>" with one interface "rcc" on the Telephony page (usage 5, Headset).
DeviceModel HeadsetDevice(const std::string& name, uint16_t vid, uint16_t pid, const std::string& serial,
                          const HeadsetLayout& layout = {});

// Report 1: `key` is the array's logical value (0 none, 1..12 Key0..KeyPound).
std::vector<uint8_t> HeadsetInput(bool hook, bool mute, uint8_t key);

}  // namespace beamora::testing::devsim
