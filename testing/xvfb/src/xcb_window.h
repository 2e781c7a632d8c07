#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "beamora/testing/test_window.h"

namespace beamora::testing {

// One test window on its own xcb connection; the code both the in-process
// window and the helper process run. Not thread-safe.
class XcbWindow {
 public:
  // Null when the display cannot be reached or the window not made.
  static std::unique_ptr<XcbWindow> Create(const std::string& display_name, const WindowOptions& spec, pid_t owner);
  ~XcbWindow();

  xcb_window_t id() const { return window_; }
  bool Move(int x, int y);
  bool Resize(int width, int height);
  bool Map();
  bool Unmap();
  bool Raise();
  bool SetName(const std::string& name);
  bool SetCursor(const CursorImage& cursor);
  bool Destroy();

 private:
  XcbWindow(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
  // Waits for the server; false when a checked request failed or the
  // connection broke.
  bool Sync();
  bool Paint(int width, int height);
  xcb_atom_t Atom(const char* name);

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_ = 0;
  xcb_pixmap_t background_ = 0;
  xcb_cursor_t cursor_ = 0;
  WindowOptions spec_;
  bool destroyed_ = false;
};

// Waits until the server has handled every request sent on `c`; false when
// the connection broke.
bool XcbRoundTrip(xcb_connection_t* c);

// Root-window helpers on a short-lived connection.
bool XcbWarpPointer(const std::string& display_name, int x, int y);
std::optional<std::pair<int, int>> XcbQueryPointer(const std::string& display_name);
std::optional<uint32_t> XcbReadScreenPixel(const std::string& display_name, int x, int y);

}  // namespace beamora::testing
