#pragma once

#include <chrono>
#include <memory>

#include "marl/base/marlbase_export.h"

namespace marl::base::threading {

// A one-shot wait-and-wake pair. Wait makes the current fiber (inside an
// executor job) or plain thread wait until Resume has been called; a Resume
// that comes first makes the wait return at once. Resume may come from any
// thread; its caller keeps the switcher alive until Resume returns (the
// waiter may be gone by then). On an executor that is stopping, a fiber's wait ends by throwing
// MarlException 900599 "unfinished task handle!".
class MARLBASE_EXPORT StackSwitcher {
 public:
  virtual void Wait() = 0;
  virtual void Resume() = 0;
  // Waits at most `timeout`; true when resumed.
  virtual bool WaitFor(std::chrono::nanoseconds timeout) = 0;

 protected:
  StackSwitcher() = default;
  ~StackSwitcher() = default;
};

MARLBASE_EXPORT std::shared_ptr<StackSwitcher> CreateStackSwitcher();

}  // namespace marl::base::threading
