#pragma once
// The pod's device values (258 bytes each) and its file-collected event, as
// bytes in and records out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "marl/dpx_device/dpx_device_types.h"
#include "marl/dpx_hid/pod_records.h"

namespace marl::dpx_hid::hid_impl {

inline constexpr std::size_t kDevValueSize = 258;
using DevValueBytes = std::array<uint8_t, kDevValueSize>;

inline constexpr int kDevValueBaseInfo = 32;
inline constexpr int kDevValueLedMode = 34;
inline constexpr int kDevValueDpState = 64;

// Value 32 into the base record; the serial number is not in it and stays.
void DecodeBaseInfo(const DevValueBytes& value, DpxDevInfo& info);
// Value 64: on when byte 2 is 1.
inline bool DpStateOn(const DevValueBytes& value) { return value[2] == 1; }
// Value 34 for a LED mode: the mode in byte 2, every other byte zero.
DevValueBytes LedModeValue(marl::dpx_device::LedWorkMode mode);

inline constexpr uint16_t kFileCollectedEvent = 95;
// The part of the event's body that is kept.
inline constexpr std::size_t kCollectEventKept = 172;

struct CollectEvent {
  int32_t request = 0;
  int32_t status = 0;
  int32_t done = 0;
  std::string fileName;
};

// False when the body is too short to hold the file name.
bool DecodeCollectEvent(std::span<const uint8_t> body, CollectEvent& event);

}  // namespace marl::dpx_hid::hid_impl
