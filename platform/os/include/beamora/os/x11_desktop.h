#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "beamora/os/os_export.h"
#include "beamora/os/x11_connection.h"

namespace beamora::os {

// Desktop services over the calling thread's X connection (X11Connection):
// monitors, the top-level window stack, composed window images and the
// cursor. Every call answers at once with an X11Status when no server is
// reachable; a window that vanishes during a call is simply not described.
//
// The window stack, the cursor image and the screen damage are kept from the
// server's events on that connection (structure and property notifications,
// XFixes cursor and damage reports), so an unchanged desktop is answered
// without asking the server for them. Those events are taken by this cache:
// they are not queued on the thread's connection.

// One RandR monitor. `id` is the RandR output XID of the monitor's first
// output, or its index + 1 when it has none.
struct BEAMORA_OS_EXPORT X11Monitor {
  uint32_t id = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Pixel size of the output's mode with the largest width (the first on a tie);
  // the monitor size when the output lists no mode.
  int max_width = 0;
  int max_height = 0;
  // dotClock / (hTotal * vTotal) of the current mode, 0 when unknown.
  double refresh_hz = 0;
  bool builtin = false;  // output name starts with "eDP", "LVDS" or "DSI"
  // The first output's EDID monitor name (x11_monitors.h), empty without one.
  std::string edid_name;
};

// A top-level window: a child of the root window, or, under a reparenting
// window manager, the managed client (WM_STATE) inside such a frame.
struct BEAMORA_OS_EXPORT X11Window {
  uint32_t id = 0;     // the client
  uint32_t frame = 0;  // the child of the root holding it (== id without a frame)
  pid_t pid = 0;           // X-Resource client pid, else _NET_WM_PID, else 0
  std::string owner_name;  // /proc/<pid>/comm, else the WM_CLASS class, else empty
  std::string name;        // _NET_WM_NAME, else WM_NAME
  bool has_name = false;   // WM_NAME or _NET_WM_NAME present (possibly empty)
  // 0 for normal windows; higher for windows kept above (override-redirect,
  // menus, pop-ups, tooltips, _NET_WM_STATE_ABOVE).
  int layer = 0;
  int x = 0;  // root coordinates of the window's inside
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool desktop_element = false;  // _NET_WM_WINDOW_TYPE_DESKTOP or _DOCK
};

struct BEAMORA_OS_EXPORT X11CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  uint32_t serial = 0;
  // Premultiplied ARGB, one 32-bit value per pixel (bytes B, G, R, A in memory).
  std::vector<uint32_t> pixels;
};

// A rectangle in root coordinates.
struct BEAMORA_OS_EXPORT X11Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixel memory the X server writes grabs into directly (a MIT-SHM segment),
// so that a grab into it costs no copy on our side. Made and destroyed on any
// thread; each thread's connection attaches it on first use.
class BEAMORA_OS_EXPORT X11SharedPixels {
 public:
  // Null when no segment can be made (the caller uses ordinary memory).
  static std::unique_ptr<X11SharedPixels> Create(size_t bytes);
  ~X11SharedPixels();
  X11SharedPixels(const X11SharedPixels&) = delete;
  X11SharedPixels& operator=(const X11SharedPixels&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  X11SharedPixels(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

class BEAMORA_OS_EXPORT X11Desktop {
 public:
  static X11Status Monitors(std::vector<X11Monitor>* monitors);
  // Root window size.
  static X11Status ScreenSize(int* width, int* height);

  // Viewable top-level windows, front to back. With `relative_to` set, only
  // that window and the windows in front of it; every viewable window when it
  // is not a viewable top-level window. `exclude_desktop_elements` drops
  // desktop and dock windows.
  static X11Status Windows(std::vector<X11Window>* windows, uint32_t relative_to = 0,
                           bool exclude_desktop_elements = false);
  // One top-level window, viewable or not; nothing when it does not exist.
  static std::optional<X11Window> Describe(uint32_t window);

  // Composes exactly `windows` (any order; painted back to front in stacking
  // order) over the root rectangle (x, y, width, height) into `dst` as 32-bit
  // B, G, R, A with alpha 0xFF and black where no listed window is. When the
  // list holds every viewable window, one grab of the root serves. Windows
  // that vanished are skipped. Without the Composite extension only that
  // grab is possible, and a partial list then fails (kNotSupported).
  //
  // `rows`, when given, names the row ranges [first, second) of the rectangle
  // that need reading when one grab of the root serves; the other rows of
  // `dst` are left as they are. `whole_screen`, when given, tells whether one
  // grab of the root served (false: the windows were composed, every row
  // written). A `dst` inside X11SharedPixels with a row stride of width * 4
  // is written by the server itself; without `opaque` the alpha of what the
  // server writes there is left as it comes (for consumers that ignore
  // alpha: no second pass over the pixels).
  enum class ComposeResult { kOk = 0, kNoServer = -1, kFailed = -2, kNotSupported = -3 };
  using RowRanges = std::vector<std::pair<int, int>>;
  static ComposeResult Compose(const std::vector<uint32_t>& windows, int x, int y, int width, int height,
                               uint8_t* dst, int dst_stride, const RowRanges* rows = nullptr,
                               bool* whole_screen = nullptr, bool opaque = true);
  // One grab of the root rectangle (everything the screen shows); `rows` and
  // `opaque` as for Compose.
  static ComposeResult GrabScreen(int x, int y, int width, int height, uint8_t* dst, int dst_stride,
                                  const RowRanges* rows = nullptr, bool opaque = true);

  // Screen damage (XDamage on the root window): each tracker has its own
  // record of what changed. A tracker is made and ended on any thread and
  // read on one thread at a time.
  static uint64_t NewDamageTracker();
  static void EndDamageTracker(uint64_t tracker);
  // What changed on the screen, in root coordinates, since the previous call
  // for `tracker` on this thread's connection. False when that is not known:
  // on the first call on a connection, without the extension or without a
  // server; the caller then takes everything as changed.
  static bool TakeDamage(uint64_t tracker, std::vector<X11Rect>* rects);

  // True when `upper`'s frame is the sibling stacked directly above `lower`'s
  // frame among the root's children (top-level windows, frames resolved).
  static bool IsDirectlyAbove(uint32_t lower, uint32_t upper);
  // Stacks `window` directly below `sibling`: through the window manager
  // (_NET_RESTACK_WINDOW) when it announces that, else by configuring the
  // frame. False when either window is not a top-level window.
  static bool RestackBelow(uint32_t window, uint32_t sibling);
  // Adds or removes _NET_WM_STATE_ABOVE (through the window manager's
  // _NET_WM_STATE message, and on the property itself without a window
  // manager); keeping above also raises the window.
  static bool SetKeepAbove(uint32_t window, bool above);

  static bool QueryPointer(int* x, int* y);
  static std::optional<X11CursorImage> CursorImage();
  // XFixes cursor serial of the current cursor, 0 when unknown.
  static uint32_t CursorSerial();

  // True when an X server with MIT-SHM and RandR is reachable.
  static bool HasShmAndRandr();
  // True when a compositing manager runs on the default screen (an owner of
  // its _NET_WM_CM_S<screen> selection): only then does a translucent window
  // show what is behind it.
  static bool CompositorRunning();
};

}  // namespace beamora::os
