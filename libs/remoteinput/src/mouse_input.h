#pragma once

// The pointer injector's interface: remote pointer samples and wheel steps
// become pointer input on this computer. Calls come from one thread at a
// time (the receiver's reading thread or the local injection's caller).

#include <cstdint>
#include <functional>

#include "corvane/remoteinput/remote_input.h"

namespace corvane::remoteinput {

struct MousePosition {
  int32_t x = 0;
  int32_t y = 0;
};

class MouseInput {
 public:
  virtual ~MouseInput() = default;

  virtual void SimulateMouseEvent(const MouseEventData& sample) = 0;
  // `position` is only logged.
  virtual void SimulateWheelEvent(int32_t horizon, int32_t vertical, MousePosition position) = 0;
  // After the shared window (or monitor) changed.
  virtual void OnShareWindowChanged() = 0;
  // The pointer hook: where a platform has none, these do nothing and the
  // callback is never run.
  virtual void StartHook() = 0;
  virtual void HookOperation(int operation) = 0;
  virtual void SetHookFlag(bool flag) = 0;
  virtual void SetHookCallback(std::function<void()> callback) = 0;
};

}  // namespace corvane::remoteinput
