#pragma once

#include <cstdint>
#include <vector>

namespace marl::cast_transfer::stp {

// Network (big-endian) byte order, as RTP and RTCP carry every field. The
// readers take a pointer the caller has checked holds the bytes.
inline void Put16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}
inline void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, static_cast<uint16_t>(v >> 16));
  Put16(o, static_cast<uint16_t>(v));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }

}  // namespace marl::cast_transfer::stp
