// One acknowledgement's receive rate (bit/s) and jitter (ms), as the probe
// and bottleneck histories keep them.
#pragma once

#include <cstdint>

namespace nov {

struct RateJittSample {
  uint32_t rate = 0;
  int32_t jitt = 0;
};

}  // namespace nov
