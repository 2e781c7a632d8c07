#include "mac_mouse_input.h"

#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/os/x11_input.h"
#include "log.h"
#include "share_window_manager.h"

namespace corvane::remoteinput {

namespace {

using beamora::os::X11InputInjector;

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The display a sample maps onto: monitor `selector` (1-based, in the
// server's order), the first one for an unknown selector, the root window
// when there is no monitor list.
Area MonitorArea(int64_t selector) {
  std::vector<beamora::os::X11Monitor> monitors;
  if (beamora::os::X11Desktop::Monitors(&monitors) == beamora::os::X11Status::kOk && !monitors.empty()) {
    std::size_t index = selector > 0 ? static_cast<std::size_t>(selector - 1) : 0;
    if (index >= monitors.size()) {
      Log(2, "display %lld unknown, the first monitor is used", static_cast<long long>(selector));
      index = 0;
    }
    const auto& m = monitors[index];
    return {m.x, m.y, m.width, m.height};
  }
  Area root;
  beamora::os::X11Desktop::ScreenSize(&root.width, &root.height);
  return root;
}

int Scale(int32_t v, int extent, int32_t space) {
  return static_cast<int>(static_cast<int64_t>(v) * extent / space);
}

}  // namespace

MacMouseInput::~MacMouseInput() { ReleaseAll(); }

void MacMouseInput::SimulateMouseEvent(const MouseEventData& s) {
  Log(2, "simulate mouse event buttons[%d] x[%d] y[%d] width[%d] height[%d]", s.buttons, s.x, s.y, s.width, s.height);
  // A sample space of 0 width or height is not scaled: the position is taken
  // as it stands, from the display's or the window's origin.
  const bool scaled = s.width != 0 && s.height != 0;
  if (scaled && (s.width < 0 || s.height < 0 || s.x < 0 || s.y < 0 || s.x > s.width || s.y > s.height)) {
    Log(2, "mouse sample outside its space dropped");
    return;
  }
  auto& share = ShareWindowManager::GetInstance();
  Area area;
  if (share.Monitor()) {
    area = MonitorArea(share.WindowId());
  } else {
    const auto id = static_cast<uint32_t>(share.WindowId());
    const auto window = beamora::os::X11Desktop::Describe(id);
    if (!window || !window->viewable) {
      Log(3, "cannot find visiable window, return");
      return;
    }
    // The shared window takes the input; asked for only when it lacks the focus.
    if (!X11InputInjector::FocusWithin(id) && !X11InputInjector::ActivateWindow(id)) Log(3, "Active window falied");
    Log(2, "windows rect [%d %d %d %d]", window->x, window->y, window->width, window->height);
    const WindowRect r = share.GetWindowRect();
    if (scaled && r.right > r.left && r.bottom > r.top) {
      Log(2, "simulate mouse event use user set window x[%d] y[%d] w[%d] h[%d] ", r.left, r.top, r.right - r.left,
          r.bottom - r.top);
      area = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    } else {
      area = {window->x, window->y, window->width, window->height};
    }
  }
  const int px = area.x + (scaled ? Scale(s.x, area.width, s.width) : s.x);
  const int py = area.y + (scaled ? Scale(s.y, area.height, s.height) : s.y);
  Log(2, "simulate mouse event monitor[%s], buttons[%d] real x[%d] y[%d] monitor width[%d] height[%d]",
      share.Monitor() ? "true" : "false", s.buttons, px, py, area.width, area.height);
  if (px != m_lastX || py != m_lastY) X11InputInjector::MovePointer(px, py);
  m_lastX = px;
  m_lastY = py;
  static constexpr int kButtonOfBit[3] = {1, 2, 3};  // left, middle, right
  for (int bit = 0; bit < 3; ++bit) {
    const bool want = (s.buttons >> bit) & 1;
    const bool held = (m_buttons >> bit) & 1;
    if (want == held) continue;
    X11InputInjector::Button(kButtonOfBit[bit], want);
    m_buttons ^= 1 << bit;
  }
}

void MacMouseInput::SimulateWheelEvent(int32_t horizon, int32_t vertical, MousePosition position) {
  Log(2, "simulate wheel event horizon[%d] vertical[%d] x[%d] y[%d]", horizon, vertical, position.x, position.y);
  auto click = [](int button) {
    X11InputInjector::Button(button, true);
    X11InputInjector::Button(button, false);
  };
  if (vertical != 0) click(vertical > 0 ? 4 : 5);
  if (horizon != 0) click(horizon > 0 ? 6 : 7);  // a positive step scrolls left
}

void MacMouseInput::ReleaseAll() {
  for (int bit = 0; bit < 3; ++bit) {
    if ((m_buttons >> bit) & 1) X11InputInjector::Button(bit + 1, false);
  }
  m_buttons = 0;
}

}  // namespace corvane::remoteinput
