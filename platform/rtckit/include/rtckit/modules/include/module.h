#pragma once

#include <cstdint>

#include "rtckit/rtckit_export.h"

namespace webrtc {

class ProcessThread;

// Work that a ProcessThread runs periodically.
class RTCKIT_EXPORT Module {
 public:
  // Milliseconds until Process() should run next; 0 or less: at once. Called
  // on the process thread before each scheduling decision.
  virtual int64_t TimeUntilNextProcess() = 0;
  // One cycle of work, on the process thread.
  virtual void Process() = 0;
  // The thread the module is attached to (null when detached: the thread
  // stopped or the module was deregistered while it ran). Called on the
  // thread that registers, starts or stops.
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() = default;
};

}  // namespace webrtc
