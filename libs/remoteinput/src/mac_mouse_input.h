// MacMouseInput is the X11 implementation of MouseInput: pointer injection through XTEST.
#pragma once

// Samples map onto a monitor or the shared window as ShareWindowManager
// says; the hook operations do nothing on X11.

#include <cstdint>
#include <functional>

#include "corvane/remoteinput/remote_input.h"
#include "mouse_input.h"

namespace corvane::remoteinput {

class MacMouseInput : public MouseInput {
 public:
  MacMouseInput() = default;
  // Lets go of the buttons it holds.
  ~MacMouseInput() override;
  MacMouseInput(const MacMouseInput&) = delete;
  MacMouseInput& operator=(const MacMouseInput&) = delete;

  // Buttons: bit 0 left, bit 1 middle, bit 2 right. x and y lie in the
  // sender's width x height space; samples outside it are dropped. A width
  // or height of 0 leaves x and y unscaled, offset by the display's or the
  // window's origin.
  void SimulateMouseEvent(const MouseEventData& sample) override;
  // One wheel click per axis whose delta is not 0, in its direction.
  void SimulateWheelEvent(int32_t horizon, int32_t vertical, MousePosition position) override;
  void OnShareWindowChanged() override {}
  void StartHook() override {}
  void HookOperation(int /*operation*/) override {}
  void SetHookFlag(bool /*flag*/) override {}
  void SetHookCallback(std::function<void()> /*callback*/) override {}
  void ReleaseAll();

 private:
  int m_buttons = 0;  // the bits held
  int m_lastX = -65535;  // where the pointer was last put
  int m_lastY = -65535;
};

}  // namespace corvane::remoteinput
