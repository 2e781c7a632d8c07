#pragma once

// Pointer injection on X11 through XTEST, and the process-wide record of
// what is shared: a monitor (samples map onto it) or one window.

#include <cstdint>
#include <mutex>

#include "corvane/remoteinput/remote_input.h"

namespace corvane::remoteinput {

class ShareWindowManager {
 public:
  static ShareWindowManager& GetInstance();
  virtual ~ShareWindowManager() = default;

  void SetWindowId(int64_t windowId, bool monitor);
  void SetWindowRect(const WindowRect& rect);
  WindowRect GetWindowRect() const;
  int64_t WindowId() const;
  bool Monitor() const;
  bool UseLocalKeyboardLayout() const;
  void SetUseLocalKeyboardLayout(bool use);

 private:
  mutable std::mutex m_mutex;
  int64_t m_windowId = 0;
  bool m_monitor = true;
  bool m_useLocalKeyboardLayout = false;
  WindowRect m_windowRect;
};

class X11MouseInput {
 public:
  X11MouseInput() = default;
  // Lets go of the buttons it holds.
  ~X11MouseInput();
  X11MouseInput(const X11MouseInput&) = delete;
  X11MouseInput& operator=(const X11MouseInput&) = delete;

  // Buttons: bit 0 left, bit 1 middle, bit 2 right. x and y lie in the
  // sender's width x height space; samples outside it are dropped.
  void SimulateMouseEvent(const MouseEventData& sample);
  // One wheel click per axis whose delta is not 0, in its direction.
  void SimulateWheelEvent(int32_t horizon, int32_t vertical);
  void ReleaseAll();

 private:
  int m_buttons = 0;  // the bits held
  int m_lastX = -65535;  // where the pointer was last put
  int m_lastY = -65535;
};

}  // namespace corvane::remoteinput
