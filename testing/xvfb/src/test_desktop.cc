/*
 * Lays out three solid windows and creates them in order, so that later ones stack in front.
 */
#include "beamora/testing/test_desktop.h"

namespace beamora::testing {

std::vector<WindowOptions> TestDesktopSpecs() {
  auto solid = [](const char* name, int x, int y, int w, int h, uint32_t rgb) {
    WindowOptions spec;
    spec.name = name;
    spec.x = x;
    spec.y = y;
    spec.width = w;
    spec.height = h;
    spec.quadrant_rgb = {rgb, rgb, rgb, rgb};
    return spec;
  };
  // The second window ends at (880, 400) and the third starts at (760, 320), so the third hides a
  // 120 × 80 corner of it; the first touches neither.
  return {
      solid("first test window", 60, 80, 320, 240, 0x2060c0),
      solid("second test window", 480, 100, 400, 300, 0xe0a020),
      solid("third test window", 760, 320, 360, 260, 0x30a050),
  };
}

TestDesktop StartTestDesktop(const std::string& display, std::string* error) {
  TestDesktop desktop;
  desktop.specs = TestDesktopSpecs();
  for (const WindowOptions& spec : desktop.specs) {
    auto window = CreateTestWindow(display, spec);
    if (!window) {
      if (error) *error = "cannot create \"" + spec.name + "\" on " + display;
      // No partial desktop is returned: the windows already made are destroyed, while specs stays
      // filled.
      desktop.windows.clear();
      return desktop;
    }
    desktop.windows.push_back(std::move(window));
  }
  return desktop;
}

}  // namespace beamora::testing
