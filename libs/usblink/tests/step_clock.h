#pragma once
// The library clock for tests: time moves only when the code sleeps on it
// (or the test sets it).

#include <atomic>

#include "usblink/os_util.h"

namespace usblink_test {

class StepClock : public usblink::LibClock {
 public:
  int64_t NowUs() override { return now.load(); }
  void SleepMs(int ms) override { now += static_cast<int64_t>(ms) * 1000; }
  std::atomic<int64_t> now{0};
};

}  // namespace usblink_test
