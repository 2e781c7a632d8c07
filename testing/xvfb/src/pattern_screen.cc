/*
 * Runs a private display with one pattern window, which goes to a new place on each step; the
 * window is released before the server it lives on.
 */
#include "beamora/testing/pattern_screen.h"

#include <cstdlib>

namespace beamora::testing {

std::unique_ptr<PatternScreen> PatternScreen::Start(int width, int height, std::string* error) {
  std::unique_ptr<PatternScreen> screen(new PatternScreen);
  XvfbServer::Options options;
  options.width = width;
  options.height = height;
  screen->m_server = XvfbServer::Start(options, error);
  if (!screen->m_server) return nullptr;
  setenv("DISPLAY", screen->Display().c_str(), 1);
  WindowOptions pattern;
  pattern.width = width / 4;
  pattern.height = height / 3;
  screen->m_window = CreateTestWindow(screen->Display(), pattern);
  if (!screen->m_window) {
    if (error) *error = "no pattern window on " + screen->Display();
    return nullptr;
  }
  screen->m_width = width;
  screen->m_height = height;
  return screen;
}

bool PatternScreen::Step() {
  ++m_step;
  // The window covers a quarter of the width and a third of the height, so these spans keep it on
  // the screen. At 1280 × 720 step 59 gives (944, 472) and step 60 wraps to (0, 0).
  const int spanX = m_width * 3 / 4;
  const int spanY = m_height * 2 / 3;
  return m_window->Move((m_step * 16) % spanX, (m_step * 8) % spanY);
}

}  // namespace beamora::testing
