#pragma once

// The process-wide record of what is shared: a monitor (pointer samples map
// onto it) or one window, the user-set window rectangle, and whether the
// keyboard injector uses this computer's keyboard layout. Every member is
// thread-safe.

#include <cstdint>
#include <mutex>

#include "corvane/remoteinput/remote_input.h"

namespace corvane::remoteinput {

class ShareWindowManager {
 public:
  static ShareWindowManager& GetInstance();
  virtual ~ShareWindowManager() = default;

  // `windowId`: the window, or in monitor mode the 1-based monitor. Monitor
  // mode clears the window rectangle.
  void SetWindowId(int64_t windowId, bool monitor);
  void SetWindowRect(const WindowRect& rect);
  WindowRect GetWindowRect() const;
  int64_t WindowId() const;
  bool Monitor() const;
  // Read by a keyboard injector when it is built.
  bool UseLocalKeyboardLayout() const;
  void SetUseLocalKeyboardLayout(bool use);

 private:
  mutable std::mutex m_mutex;
  int64_t m_windowId = 0;
  bool m_monitor = true;
  bool m_useLocalKeyboardLayout = false;
  WindowRect m_windowRect;
};

}  // namespace corvane::remoteinput
