#include "marl/touch_control/touch_injection.h"

#include <mutex>

#include "beamora/os/x11_input.h"
#include "marl/base/algorithm/tick_count.h"
#include "marl/base/log/log_manager.h"

namespace marl::touch_control {

namespace {

using beamora::os::InputInjectionStatus;
using beamora::os::X11InputInjector;

constexpr uint64_t kDoubleClickMs = 499;
constexpr uint64_t kDoubleClickSquaredDistance = 99;

struct InjectionState {
  std::mutex mutex;
  bool permission_asked = false;
  bool prompt_noted = false;
  bool button_down = false;
  bool unavailable_warned = false;
  uint64_t last_release_ms = 0;
  int32_t last_release_x = -1;
  int32_t last_release_y = -1;
  // Where the last event was posted: a reset releases there.
  int32_t last_x = 0;
  int32_t last_y = 0;
  // Posted since the server last confirmed it handled this thread's events.
  bool unconfirmed = false;
};

InjectionState& State() {
  static InjectionState state;
  return state;
}

const std::shared_ptr<marl::base::log::Logger>& Log() {
  static auto logger = marl::base::log::LogManager::GetCommonLogger("marl.touch_control.Injection");
  return logger;
}

// Logs the first dropped event of each stretch without a usable display.
void Note(InjectionState& s, bool posted, InputInjectionStatus status) {
  if (posted) {
    s.unavailable_warned = false;
    s.unconfirmed = true;
  } else if (!s.unavailable_warned) {
    s.unavailable_warned = true;
    Log()->Warn("touch injection not available ({}), events dropped", beamora::os::InputInjectionStatusText(status));
  }
}

// With the button held the pointer is ours: a motion to where it already is
// is left out.
void Move(InjectionState& s, int32_t x, int32_t y) {
  if (s.button_down && x == s.last_x && y == s.last_y) return;
  InputInjectionStatus status = InputInjectionStatus::kAvailable;
  const bool posted = X11InputInjector::MovePointer(x, y, &status);
  Note(s, posted, status);
  s.last_x = x;
  s.last_y = y;
}

void Button(InjectionState& s, bool press) {
  InputInjectionStatus status = InputInjectionStatus::kAvailable;
  const bool posted = X11InputInjector::LeftButton(press, &status);
  Note(s, posted, status);
}

// Each thread posts on a connection of its own, and the server may take two
// connections' events in either order: what one thread posted is handled
// before the lock lets another post, or a release could overtake the press
// it ends and leave the button held.
void Confirm(InjectionState& s) {
  if (!s.unconfirmed) return;
  s.unconfirmed = false;
  X11InputInjector::WaitHandled();
}

bool IsDoubleClick(const InjectionState& s, uint64_t now, int32_t x, int32_t y) {
  // A release time of 0: no release since start or reset.
  if (s.last_release_ms == 0 || now - s.last_release_ms > kDoubleClickMs) return false;
  const int64_t dx = int64_t{x} - s.last_release_x;
  const int64_t dy = int64_t{y} - s.last_release_y;
  return static_cast<uint64_t>(dx * dx) + static_cast<uint64_t>(dy * dy) <= kDoubleClickSquaredDistance;
}

}  // namespace

void InjectTouchPoints(const TouchPoint* points, int count) {
  InjectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.permission_asked) {
    s.permission_asked = true;
    CheckAccessibilityTrust(true);
  }
  if (count <= 0 || !points) return;
  for (int i = 0; i < count; ++i) {
    const TouchPoint& p = points[i];
    if (p.id != 0) continue;
    if (!s.button_down) {
      if (!p.pressed) continue;
      Move(s, p.x, p.y);
      Button(s, true);
      s.button_down = true;
    } else if (p.pressed) {
      Move(s, p.x, p.y);  // a drag: motion with the button held
    } else {
      // X has no click count: the second release inside the interval ends a
      // second plain click at the point; the toolkit makes it a double click.
      if (IsDoubleClick(s, marl::base::algorithm::GetTickCount(), p.x, p.y)) {
        Log()->Info("double click at ({}, {})", p.x, p.y);
      }
      Move(s, p.x, p.y);
      Button(s, false);
      s.button_down = false;
      s.last_release_ms = marl::base::algorithm::GetTickCount();
      s.last_release_x = p.x;
      s.last_release_y = p.y;
    }
  }
  Confirm(s);
}

bool CheckAccessibilityTrust(bool prompt) {
  const InputInjectionStatus status = X11InputInjector::Availability();
  if (prompt) {
    static std::once_flag noted;
    std::call_once(noted, [] { Log()->Info("accessibility prompt not available on this platform"); });
  }
  return status == InputInjectionStatus::kAvailable;
}

void ResetTouchInjection() {
  InjectionState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A held button is released, not only forgotten: a press posted through
  // XTEST stays down in the server, so the user's own mouse went on dragging
  // after the task had ended.
  if (s.button_down) {
    Move(s, s.last_x, s.last_y);
    Button(s, false);
    Confirm(s);
  }
  s.button_down = false;
  s.last_release_ms = 0;
  s.last_release_x = -1;
  s.last_release_y = -1;
}

bool SupportsMultiTouch() { return true; }

void OnTouchControlTaskCreated() {}
void OnTouchControlTaskDestroyed() {}
void OnRemoteInputThreadStarted() {}

}  // namespace marl::touch_control
