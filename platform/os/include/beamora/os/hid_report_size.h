#pragma once
// The largest input report a HID report descriptor declares, counted as the
// system's HID layer does: the report's data bytes plus the report id byte
// when the descriptor numbers its reports.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace beamora::os {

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
  size_t i = 0;
  while (i < descriptor.size()) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 1 >= descriptor.size()) return 0;
      i += 3 + descriptor[i + 1];
      continue;
    }
    const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + n > descriptor.size()) return 0;
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(descriptor[i + 1 + k]) << (8 * k);
    switch (prefix & 0xFC) {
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
    i += 1 + n;
  }
  uint64_t largest = 0;
  for (const auto& [id, b] : bits) largest = std::max<uint64_t>(largest, (b + 7) / 8);
  if (largest == 0) return 0;
  return static_cast<size_t>(largest + (numbered ? 1 : 0));
}

}  // namespace beamora::os
