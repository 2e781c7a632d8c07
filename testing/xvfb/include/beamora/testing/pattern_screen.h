#pragma once

// A screen that changes on request, for capture tests: a private Xvfb of a
// given size with a pattern window on it that each Step moves, so every
// capture after a step differs from the one before.

#include <memory>
#include <string>

#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"

namespace beamora::testing {

class PatternScreen {
 public:
  // Empty with *error set when Xvfb or the window cannot start. Sets DISPLAY
  // to the new display, as the capture code reads it.
  static std::unique_ptr<PatternScreen> Start(int width, int height, std::string* error = nullptr);

  const std::string& Display() const { return m_server->display_name(); }
  // Moves the window to its next place on the screen.
  bool Step();

 private:
  PatternScreen() = default;
  std::unique_ptr<XvfbServer> m_server;
  std::unique_ptr<TestWindow> m_window;
  int m_width = 0;
  int m_height = 0;
  int m_step = 0;
};

}  // namespace beamora::testing
