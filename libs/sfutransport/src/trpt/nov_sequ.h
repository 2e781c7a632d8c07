// 16-bit sequence numbers wrap; one is before another when their signed
// 16-bit difference is negative.
#pragma once

#include <cstdint>

namespace nov {

inline bool SequBefore(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

}  // namespace nov
