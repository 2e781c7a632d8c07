/*
 * Creates and drives one X window that shows four coloured quadrants, and offers pointer and pixel
 * helpers for the root window. Create connects, makes the window, sets its properties, paints it
 * and maps it if asked. The window's operations send their requests and then wait in XcbRoundTrip,
 * so another connection that looks afterwards sees the result. The quadrants live in a background
 * pixmap that the server itself draws, so no event loop has to repaint them. The root helpers open
 * a connection for one call and close it on return.
 */
#include "xcb_window.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace beamora::testing {
namespace {

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Picks the screen that the display name selects. *screen points into setup data owned by the
// connection, so it is valid only as long as the connection lives, and it is left untouched on
// failure.
ConnectionPtr Connect(const std::string& display_name, xcb_screen_t** screen) {
  int screen_number = 0;
  ConnectionPtr c(xcb_connect(display_name.c_str(), &screen_number));
  if (!c || xcb_connection_has_error(c.get())) return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  *screen = it.data;
  return c;
}

// Waits for the server's verdict on one checked request. A null error means success; otherwise the
// error is heap memory that the caller of xcb has to free.
bool Check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

// The focus query matters only for its reply: X handles one connection's requests in order, so the
// reply shows that the earlier ones were processed. The result speaks for the connection, not for
// errors of single unchecked requests.
bool XcbRoundTrip(xcb_connection_t* c) {
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool ok = reply != nullptr;
  std::free(reply);
  return ok && !xcb_connection_has_error(c);
}

std::unique_ptr<XcbWindow> XcbWindow::Create(const std::string& display_name, const WindowOptions& spec, pid_t owner) {
  xcb_screen_t* screen = nullptr;
  ConnectionPtr c = Connect(display_name, &screen);
  if (!c) return nullptr;
  // release() hands the connection to the XcbWindow, whose destructor disconnects it, also on the
  // failure returns below.
  std::unique_ptr<XcbWindow> w(new XcbWindow(c.release(), screen));
  w->spec_ = spec;
  w->window_ = xcb_generate_id(w->c_);
  const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
  // The values must follow the bit order of the mask: background pixel first, then
  // override-redirect.
  const uint32_t values[] = {spec.quadrant_rgb[0], spec.override_redirect ? 1u : 0u};
  if (!Check(w->c_, xcb_create_window_checked(w->c_, XCB_COPY_FROM_PARENT, w->window_, screen->root, spec.x, spec.y,
                                              static_cast<uint16_t>(spec.width), static_cast<uint16_t>(spec.height), 0,
                                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values))) {
    // With a zero id the destructor's Destroy returns early instead of destroying a window that
    // was never made.
    w->window_ = 0;
    return nullptr;
  }
  w->SetName(spec.name);
  const uint32_t pid = static_cast<uint32_t>(owner);
  xcb_change_property(w->c_, XCB_PROP_MODE_REPLACE, w->window_, w->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  // WM_CLASS holds two NUL-terminated strings, instance and class. sizeof counts the embedded and
  // the final NUL: 12 + 1 + 11 + 1 = 25 bytes.
  const char wm_class[] = "beamora-test\0BeamoraTest";
  xcb_change_property(w->c_, XCB_PROP_MODE_REPLACE, w->window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof(wm_class), wm_class);
  // Painting comes before mapping, so the window already has its quadrants when it first appears.
  if (!w->Paint(spec.width, spec.height)) return nullptr;
  if (spec.map && !w->Map()) return nullptr;
  if (!w->Sync()) return nullptr;
  return w;
}

XcbWindow::~XcbWindow() {
  Destroy();
  xcb_disconnect(c_);
}

xcb_atom_t XcbWindow::Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

bool XcbWindow::Sync() { return XcbRoundTrip(c_); }

// Draws the quadrants into a new pixmap of the given size and makes it the window's background,
// from which the server refills exposed areas. Colours go top left, top right, bottom left, bottom
// right.
bool XcbWindow::Paint(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const xcb_pixmap_t pixmap = xcb_generate_id(c_);
  if (!Check(c_, xcb_create_pixmap_checked(c_, screen_->root_depth, pixmap, window_, static_cast<uint16_t>(width),
                                           static_cast<uint16_t>(height)))) {
    return false;
  }
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, pixmap, 0, nullptr);
  // The right and bottom parts take the odd pixel: width 5 splits into 2 and 3. At 1x1 both halves
  // are 0, so only the last quadrant has an area and the others are skipped below.
  const int half_w = width / 2, half_h = height / 2;
  const xcb_rectangle_t quarters[4] = {
      {0, 0, static_cast<uint16_t>(half_w), static_cast<uint16_t>(half_h)},
      {static_cast<int16_t>(half_w), 0, static_cast<uint16_t>(width - half_w), static_cast<uint16_t>(half_h)},
      {0, static_cast<int16_t>(half_h), static_cast<uint16_t>(half_w), static_cast<uint16_t>(height - half_h)},
      {static_cast<int16_t>(half_w), static_cast<int16_t>(half_h), static_cast<uint16_t>(width - half_w),
       static_cast<uint16_t>(height - half_h)}};
  for (int i = 0; i < 4; ++i) {
    const uint32_t color = spec_.quadrant_rgb[static_cast<size_t>(i)];
    xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &color);
    if (quarters[i].width && quarters[i].height) xcb_poly_fill_rectangle(c_, pixmap, gc, 1, &quarters[i]);
  }
  xcb_free_gc(c_, gc);
  xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, &pixmap);
  // The old pixmap is freed only after the window has its new background; background_ is 0 on the
  // first paint.
  if (background_) xcb_free_pixmap(c_, background_);
  background_ = pixmap;
  // Zero width and height mean up to the window's edges, so the whole window is redrawn from the
  // new background.
  xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
  return Sync();
}

bool XcbWindow::Move(int x, int y) {
  if (destroyed_) return false;
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  spec_.x = x;
  spec_.y = y;
  return Sync();
}

// Repaints after resizing because the background pixmap has the old size: a larger window would
// show it tiled, a smaller one only its top left part.
bool XcbWindow::Resize(int width, int height) {
  if (destroyed_ || width <= 0 || height <= 0) return false;
  const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  spec_.width = width;
  spec_.height = height;
  return Paint(width, height);
}

bool XcbWindow::Map() {
  if (destroyed_) return false;
  xcb_map_window(c_, window_);
  return Sync();
}

bool XcbWindow::Unmap() {
  if (destroyed_) return false;
  xcb_unmap_window(c_, window_);
  return Sync();
}

bool XcbWindow::Raise() {
  if (destroyed_) return false;
  const uint32_t value = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &value);
  return Sync();
}

bool XcbWindow::SetName(const std::string& name) {
  if (destroyed_) return false;
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(name.size()), name.data());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                      static_cast<uint32_t>(name.size()), name.data());
  spec_.name = name;
  return Sync();
}

// Builds a two-colour cursor from 1-bit pixmaps. Set source bits take the foreground colour, so
// the left half is fg_rgb and the rest bg_rgb; the fully set mask makes every pixel opaque.
bool XcbWindow::SetCursor(const CursorImage& cursor) {
  if (destroyed_ || cursor.width <= 0 || cursor.height <= 0) return false;
  const uint16_t w = static_cast<uint16_t>(cursor.width), h = static_cast<uint16_t>(cursor.height);
  const xcb_pixmap_t source = xcb_generate_id(c_), mask = xcb_generate_id(c_);
  xcb_create_pixmap(c_, 1, source, window_, w, h);
  xcb_create_pixmap(c_, 1, mask, window_, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, source, 0, nullptr);
  const xcb_rectangle_t all = {0, 0, w, h};
  const xcb_rectangle_t left = {0, 0, static_cast<uint16_t>(w / 2), h};
  uint32_t bit = 0;
  xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &bit);
  xcb_poly_fill_rectangle(c_, source, gc, 1, &all);
  bit = 1;
  xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &bit);
  if (left.width) xcb_poly_fill_rectangle(c_, source, gc, 1, &left);
  xcb_poly_fill_rectangle(c_, mask, gc, 1, &all);
  xcb_free_gc(c_, gc);
  // X colour channels have 16 bits; times 257 repeats the byte, so 0x12 becomes 0x1212 and 0xff
  // becomes 0xffff.
  auto channel = [](uint32_t rgb, int shift) { return static_cast<uint16_t>(((rgb >> shift) & 0xff) * 257); };
  const xcb_cursor_t id = xcb_generate_id(c_);
  const bool ok = Check(c_, xcb_create_cursor_checked(c_, id, source, mask, channel(cursor.fg_rgb, 16),
                                                      channel(cursor.fg_rgb, 8), channel(cursor.fg_rgb, 0),
                                                      channel(cursor.bg_rgb, 16), channel(cursor.bg_rgb, 8),
                                                      channel(cursor.bg_rgb, 0), static_cast<uint16_t>(cursor.hot_x),
                                                      static_cast<uint16_t>(cursor.hot_y)));
  xcb_free_pixmap(c_, source);
  xcb_free_pixmap(c_, mask);
  if (!ok) return false;
  xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &id);
  if (cursor_) xcb_free_cursor(c_, cursor_);
  cursor_ = id;
  return Sync();
}

// Works once: later calls, and the destructor after an explicit Destroy, return false without
// sending anything. The flag also makes the other public operations refuse.
bool XcbWindow::Destroy() {
  if (destroyed_ || !window_) return false;
  destroyed_ = true;
  xcb_destroy_window(c_, window_);
  if (background_) xcb_free_pixmap(c_, background_);
  if (cursor_) xcb_free_cursor(c_, cursor_);
  background_ = cursor_ = 0;
  return Sync();
}

bool XcbWarpPointer(const std::string& display_name, int x, int y) {
  xcb_screen_t* screen = nullptr;
  ConnectionPtr c = Connect(display_name, &screen);
  if (!c) return false;
  xcb_warp_pointer(c.get(), XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
  // The round trip flushes the buffered warp and waits for it before the connection closes on
  // return.
  return XcbRoundTrip(c.get());
}

std::optional<std::pair<int, int>> XcbQueryPointer(const std::string& display_name) {
  xcb_screen_t* screen = nullptr;
  ConnectionPtr c = Connect(display_name, &screen);
  if (!c) return std::nullopt;
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), screen->root), nullptr);
  if (!reply) return std::nullopt;
  std::pair<int, int> position(reply->root_x, reply->root_y);
  std::free(reply);
  return position;
}

std::optional<uint32_t> XcbReadScreenPixel(const std::string& display_name, int x, int y) {
  xcb_screen_t* screen = nullptr;
  ConnectionPtr c = Connect(display_name, &screen);
  if (!c) return std::nullopt;
  // Reading from the root window includes the visible parts of its child windows, so this gives
  // what the screen shows at that point.
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c.get(),
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    1, 1, ~0u),
      nullptr);
  if (!reply) return std::nullopt;
  std::optional<uint32_t> rgb;
  if (xcb_get_image_data_length(reply) >= 3) {
    const uint8_t* p = xcb_get_image_data(reply);
    // Takes the bytes as blue, green, red: 56 34 12 in hex gives 0x123456.
    rgb = (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
  }
  std::free(reply);
  return rgb;
}

}  // namespace beamora::testing
