#pragma once
// Arrival and removal of HID interfaces.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

struct BEAMORA_OS_EXPORT HotplugEvent {
  bool attached = false;
  std::string path;
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string serial;
  std::vector<std::pair<uint16_t, uint16_t>> usages;  // (usage page, usage)
};

// Delivers events on a thread of its own, one at a time, from Start until
// Stop returns. A removal carries what was known at the arrival.
class BEAMORA_OS_EXPORT HotplugSource {
 public:
  using Callback = std::function<void(const HotplugEvent&)>;
  virtual ~HotplugSource() = default;
  virtual bool Start(Callback callback) = 0;
  // Waits for a delivery in progress; no callback after it returns.
  virtual void Stop() = 0;
};

}  // namespace beamora::os
