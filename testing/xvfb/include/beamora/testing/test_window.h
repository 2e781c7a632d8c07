#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace beamora::testing {

// A top-level window painted with a known pattern. The pattern is the
// window's background pixmap, so the server repaints it after every move or
// exposure without a client event loop.
struct WindowOptions {
  std::string name = "beamora test window";  // WM_NAME and _NET_WM_NAME
  int x = 0;
  int y = 0;
  int width = 200;
  int height = 150;
  // Colours (0xRRGGBB) of the top-left, top-right, bottom-left and
  // bottom-right quarters; all equal for a solid window.
  std::array<uint32_t, 4> quadrant_rgb = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  bool override_redirect = false;
  bool map = true;
};

// A two-colour cursor: the left half of the box in `fg_rgb`, the right half
// in `bg_rgb`, fully opaque.
struct CursorImage {
  int width = 16;
  int height = 16;
  int hot_x = 0;
  int hot_y = 0;
  uint32_t fg_rgb = 0xffffff;
  uint32_t bg_rgb = 0x000000;
};

// A test window, either in this process (its own X connection, to be used
// from the thread that created it) or in a helper child process (so that it
// has another process id). Every operation waits until the server has done
// it and answers false on failure.
class TestWindow {
 public:
  virtual ~TestWindow() = default;  // destroys the window; a child process ends

  virtual unsigned long id() const = 0;
  // The process that owns the window (_NET_WM_PID).
  virtual pid_t owner_pid() const = 0;

  virtual bool Move(int x, int y) = 0;
  virtual bool Resize(int width, int height) = 0;
  virtual bool Map() = 0;
  virtual bool Unmap() = 0;
  virtual bool Raise() = 0;
  virtual bool SetName(const std::string& name) = 0;
  // Shown while the pointer is over this window.
  virtual bool SetCursor(const CursorImage& cursor) = 0;
  // Destroys the window now (the object stays, every later call fails).
  virtual bool Destroy() = 0;
};

std::unique_ptr<TestWindow> CreateTestWindow(const std::string& display_name, const WindowOptions& spec);
std::unique_ptr<TestWindow> CreateTestWindowInChild(const std::string& display_name, const WindowOptions& spec);

// Moves the pointer to root coordinates (x, y).
bool WarpPointer(const std::string& display_name, int x, int y);
// The pointer's root coordinates.
std::optional<std::pair<int, int>> QueryPointer(const std::string& display_name);
// The colour (0xRRGGBB) the screen shows at root coordinates (x, y).
std::optional<uint32_t> ReadScreenPixel(const std::string& display_name, int x, int y);

}  // namespace beamora::testing
