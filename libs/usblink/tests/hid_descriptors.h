#pragma once
// Report descriptors the tests (and the fuzz seeds) use, written by hand
// from the USB HID class definition (version 1.11) and its usage tables.

#include <cstdint>
#include <vector>

#include "beamora/testing/devsim/headset_device.h"

namespace usblink_test {

// HID 1.11 Appendix B.1: the boot keyboard.
inline const std::vector<uint8_t> kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// The simulator's headset: hook switch and mute bits and a key array in,
// LEDs Off-Hook, Ring, Hold, Mute, Microphone out (headset_device.h).
inline const std::vector<uint8_t> kHeadset = beamora::testing::devsim::HeadsetDescriptor();

// The KM3 interface: vendor page 0xFF02, report 0xC8 of `payload` bytes both ways.
inline std::vector<uint8_t> Km3Descriptor(int payload) {
  return {0x06, 0x02, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0xC8, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x96, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8), 0x09, 0x01, 0x81, 0x02,
          0x96, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8), 0x09, 0x01, 0x91, 0x02, 0xC0};
}

// The pod: vendor 0x6993, product 0xB022, serial "SIM0001", named "pod0",
// with `interfaces` (by default the KM3 interface of 1024-byte reports).
inline beamora::testing::devsim::DeviceModel Pod(std::vector<beamora::testing::devsim::HidInterfaceModel> interfaces = {
                                                     {"km3", 0xFF02, 0, 1, Km3Descriptor(1023), {}}}) {
  beamora::testing::devsim::DeviceModel pod;
  pod.name = "pod0";
  pod.vid = 0x6993;
  pod.pid = 0xB022;
  pod.serial = "SIM0001";
  pod.hid = std::move(interfaces);
  return pod;
}

}  // namespace usblink_test
