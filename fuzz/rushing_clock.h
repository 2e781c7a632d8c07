#pragma once
// A USB link library clock for fuzz targets: every wait ends at once, as each
// reading of the clock moves it on by 2 s.

#include <cstdint>

#include "usblink/os_util.h"

namespace fuzzing {

class RushingClock : public usblink::LibClock {
 public:
  int64_t NowUs() override { return m_now += 2'000'000; }
  void SleepMs(int ms) override { m_now += static_cast<int64_t>(ms) * 1000; }

 private:
  int64_t m_now = 0;
};

}  // namespace fuzzing
