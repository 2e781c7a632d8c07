#pragma once
// Readers of a HID report descriptor over one walk of its items: the largest
// input report, counted as the system's HID layer does (the report's data
// bytes plus the report id byte when the descriptor numbers its reports), and
// the usage pairs of its application collections.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace beamora::os {

// Calls item(prefix & 0xFC, value, data size) for each short item in order;
// long items are stepped over. False when the descriptor ends inside an item.
template <typename Item>
bool ForEachHidItem(const std::vector<uint8_t>& descriptor, Item&& item) {
  size_t i = 0;
  while (i < descriptor.size()) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 1 >= descriptor.size()) return false;
      i += 3 + descriptor[i + 1];
      continue;
    }
    const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + n > descriptor.size()) return false;
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(descriptor[i + 1 + k]) << (8 * k);
    item(static_cast<uint8_t>(prefix & 0xFC), value, n);
    i += 1 + n;
  }
  return true;
}

// 0 for an empty or malformed descriptor.
inline size_t MaxInputReportSize(const std::vector<uint8_t>& descriptor) {
  struct Globals {
    uint32_t size = 0;
    uint32_t count = 0;
    uint32_t id = 0;
  };
  Globals g;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> bits;  // input bits by report id
  bool numbered = false;
  const bool whole = ForEachHidItem(descriptor, [&](uint8_t tag, uint32_t value, size_t) {
    switch (tag) {
      case 0x74: g.size = value; break;
      case 0x94: g.count = value; break;
      case 0x84:
        g.id = value;
        numbered = true;
        break;
      case 0xA4: stack.push_back(g); break;
      case 0xB4:
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      case 0x80: bits[g.id] += static_cast<uint64_t>(g.size) * g.count; break;
      default: break;
    }
  });
  if (!whole) return 0;
  uint64_t largest = 0;
  for (const auto& [id, b] : bits) largest = std::max<uint64_t>(largest, (b + 7) / 8);
  if (largest == 0) return 0;
  return static_cast<size_t>(largest + (numbered ? 1 : 0));
}

// (usage page, usage) of each application collection, in order, as the
// system's HID enumeration lists a device's interfaces; a descriptor without
// one but with a usage gives that usage. Empty when malformed.
inline std::vector<std::pair<uint16_t, uint16_t>> ApplicationUsages(const std::vector<uint8_t>& descriptor) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  uint16_t page = 0;
  std::vector<uint16_t> pages;  // Push/Pop keep the usage page with the other globals
  std::pair<uint16_t, uint16_t> usage;
  bool haveUsage = false;  // a local item: cleared by every main item
  bool anyUsage = false;
  const bool whole = ForEachHidItem(descriptor, [&](uint8_t tag, uint32_t value, size_t size) {
    switch (tag) {
      case 0x04: page = static_cast<uint16_t>(value); break;
      case 0xA4: pages.push_back(page); break;
      case 0xB4:
        if (!pages.empty()) {
          page = pages.back();
          pages.pop_back();
        }
        break;
      case 0x08:
        // A four-byte usage carries its own page in the high half.
        usage = size == 4 ? std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value))
                          : std::pair<uint16_t, uint16_t>(page, static_cast<uint16_t>(value));
        haveUsage = anyUsage = true;
        break;
      case 0xA0:
        if (value == 1 && haveUsage) pairs.push_back(usage);
        haveUsage = false;
        break;
      case 0x80:
      case 0x90:
      case 0xB0:
      case 0xC0: haveUsage = false; break;
      default: break;
    }
  });
  if (!whole) return {};
  if (pairs.empty() && anyUsage) pairs.push_back(usage);
  return pairs;
}

}  // namespace beamora::os
