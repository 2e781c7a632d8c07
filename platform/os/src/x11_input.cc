#include "beamora/os/x11_input.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <X11/XKBlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "beamora/os/x11_connection.h"

namespace beamora::os {

namespace {

// The calling thread's connection when it can take XTEST requests.
X11Connection* InjectionConnection(InputInjectionStatus* status) {
  X11Status x11 = X11Status::kOk;
  X11Connection* c = X11Connection::ForCurrentThread(&x11);
  if (!c) {
    if (x11 == X11Status::kNoDisplay) {
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      *status = wayland && *wayland ? InputInjectionStatus::kWaylandOnly : InputInjectionStatus::kNoDisplay;
    } else {
      *status = InputInjectionStatus::kConnectFailed;
    }
    return nullptr;
  }
  // xcb keeps the answer per connection: a round trip the first time only.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c->xcb(), &xcb_test_id);
  if (c->IsBroken()) {
    *status = InputInjectionStatus::kConnectFailed;
    return nullptr;
  }
  if (!ext || !ext->present) {
    *status = InputInjectionStatus::kNoXTest;
    return nullptr;
  }
  *status = InputInjectionStatus::kAvailable;
  return c;
}

// X coordinates are 16-bit: clamp instead of wrapping.
int16_t Coordinate(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

bool Post(uint8_t type, uint8_t detail, int x, int y, InputInjectionStatus* out) {
  InputInjectionStatus status = InputInjectionStatus::kAvailable;
  X11Connection* c = InjectionConnection(&status);
  if (c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c->xcb()));
    for (int i = 0; i < c->default_screen() && it.rem; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    xcb_test_fake_input(c->xcb(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                        Coordinate(x), Coordinate(y), 0);
    if (xcb_flush(c->xcb()) <= 0 || c->IsBroken()) status = InputInjectionStatus::kConnectFailed;
  }
  if (out) *out = status;
  return status == InputInjectionStatus::kAvailable;
}

}  // namespace

const char* InputInjectionStatusText(InputInjectionStatus status) {
  switch (status) {
    case InputInjectionStatus::kAvailable:
      return "available";
    case InputInjectionStatus::kNoDisplay:
      return "no X display";
    case InputInjectionStatus::kWaylandOnly:
      return "Wayland session without an X display";
    case InputInjectionStatus::kConnectFailed:
      return "X server not reachable";
    case InputInjectionStatus::kNoXTest:
      return "X server without the XTEST extension";
  }
  return "unknown";
}

InputInjectionStatus X11InputInjector::Availability() {
  InputInjectionStatus status = InputInjectionStatus::kAvailable;
  InjectionConnection(&status);
  return status;
}

bool X11InputInjector::MovePointer(int x, int y, InputInjectionStatus* status) {
  // detail 0: absolute coordinates on `root`.
  return Post(XCB_MOTION_NOTIFY, 0, x, y, status);
}

bool X11InputInjector::LeftButton(bool press, InputInjectionStatus* status) {
  return Post(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, 0, 0, status);
}

}  // namespace beamora::os

namespace beamora::os {

bool X11InputInjector::Button(int button, bool press, InputInjectionStatus* status) {
  if (button < 1 || button > 7) return false;
  return Post(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), 0, 0, status);
}

bool X11InputInjector::Key(int keycode, bool press, InputInjectionStatus* status) {
  if (keycode < 8 || keycode > 255) return false;
  return Post(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<uint8_t>(keycode), 0, 0, status);
}

bool X11InputInjector::WaitHandled() {
  X11Connection* c = X11Connection::ForCurrentThread();
  return c && c->Sync();
}

namespace {

xcb_atom_t InternAtom(xcb_connection_t* xcb, const char* name) {
  auto cookie = xcb_intern_atom(xcb, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(xcb, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The root of `window`'s screen and its parent; nullopt when it does not exist.
std::optional<std::pair<xcb_window_t, xcb_window_t>> RootAndParent(xcb_connection_t* xcb, xcb_window_t window) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, window), nullptr);
  if (!tree) return std::nullopt;
  std::pair<xcb_window_t, xcb_window_t> out{tree->root, tree->parent};
  std::free(tree);
  return out;
}

bool WindowManagerSupports(xcb_connection_t* xcb, xcb_window_t root, xcb_atom_t atom) {
  const xcb_atom_t supported = InternAtom(xcb, "_NET_SUPPORTED");
  if (supported == XCB_ATOM_NONE || atom == XCB_ATOM_NONE) return false;
  auto cookie = xcb_get_property(xcb, 0, root, supported, XCB_ATOM_ATOM, 0, 4096);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, nullptr);
  if (!reply) return false;
  bool found = false;
  if (reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < n && !found; ++i) found = atoms[i] == atom;
  }
  std::free(reply);
  return found;
}

}  // namespace

bool X11InputInjector::ActivateWindow(uint32_t window) {
  X11Connection* c = X11Connection::ForCurrentThread();
  if (!c || c->IsBroken() || window == 0) return false;
  xcb_connection_t* xcb = c->xcb();
  const auto tree = RootAndParent(xcb, window);
  if (!tree) return false;
  const xcb_window_t root = tree->first;
  const xcb_atom_t active = InternAtom(xcb, "_NET_ACTIVE_WINDOW");
  if (WindowManagerSupports(xcb, root, active)) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = active;
    event.data.data32[0] = 2;  // source: a pager, so the request is honoured
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(xcb, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(xcb, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  }
  return xcb_flush(xcb) > 0 && !c->IsBroken();
}

bool X11InputInjector::FocusWithin(uint32_t window) {
  X11Connection* c = X11Connection::ForCurrentThread();
  if (!c || c->IsBroken() || window == 0) return false;
  xcb_connection_t* xcb = c->xcb();
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr);
  if (!focus) return false;
  xcb_window_t w = focus->focus;
  std::free(focus);
  // Walk up from the focus window; a bounded depth guards against a tree
  // changing under the walk.
  for (int depth = 0; depth < 64 && w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
    if (w == window) return true;
    const auto tree = RootAndParent(xcb, w);
    if (!tree || w == tree->first) return false;
    w = tree->second;
  }
  return false;
}

std::optional<KeymapSnapshot::Place> KeymapSnapshot::Find(uint32_t keysym) const {
  if (keysym == 0) return std::nullopt;
  for (int level = 0; level < kLevels; ++level) {
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
      if (keysyms[i][level] == keysym) return Place{static_cast<int>(i) + kMinKeycode, level};
    }
  }
  return std::nullopt;
}

std::optional<KeymapSnapshot> ReadKeymapSnapshot() {
  X11Connection* c = X11Connection::ForCurrentThread();
  if (!c || c->IsBroken()) return std::nullopt;
  Display* display = c->display();
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return std::nullopt;
  XkbDescPtr desc = XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
  if (!desc) return std::nullopt;
  XkbStateRec state{};
  const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  KeymapSnapshot snapshot;
  snapshot.keysyms.resize(256 - KeymapSnapshot::kMinKeycode);
  for (int keycode = KeymapSnapshot::kMinKeycode; keycode <= 255; ++keycode) {
    if (keycode < desc->min_key_code || keycode > desc->max_key_code) continue;
    const int groups = XkbKeyNumGroups(desc, keycode);
    if (groups == 0) continue;
    const int g = group < groups ? group : 0;
    const int width = XkbKeyGroupWidth(desc, keycode, g);
    for (int level = 0; level < KeymapSnapshot::kLevels && level < width; ++level) {
      snapshot.keysyms[keycode - KeymapSnapshot::kMinKeycode][level] =
          static_cast<uint32_t>(XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), g, level));
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return snapshot;
}

}  // namespace beamora::os
