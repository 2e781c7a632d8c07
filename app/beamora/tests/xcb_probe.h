#pragma once
// A plain xcb connection of the test's own, for asking the server what the
// code under test must not be asked about itself.

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "beamora/testing/input_recorder.h"

class Xcb {
 public:
  explicit Xcb(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Xcb() { xcb_disconnect(c_); }
  Xcb(const Xcb&) = delete;
  Xcb& operator=(const Xcb&) = delete;
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return root_; }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    free(r);
    return atom;
  }
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  // The root's children, bottom to top.
  std::vector<xcb_window_t> Stack() {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    std::vector<xcb_window_t> out;
    if (r) out.assign(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    free(r);
    return out;
  }
  // The rectangles of one of the window's shapes; -1 when unreadable.
  int ShapeRectangles(xcb_window_t window, xcb_shape_kind_t kind) {
    auto* r = xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, window, kind), nullptr);
    const int n = r ? r->rectangles_len : -1;
    free(r);
    return n;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

// An XTest click of button 1 at root (x, y); answers how many presses at
// that point reached the recorder's window.
inline int ClickAndCountPresses(Xcb& x, beamora::testing::InputRecorder& recorder, int px, int py) {
  xcb_test_fake_input(x.c(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), static_cast<int16_t>(px),
                      static_cast<int16_t>(py), 0);
  xcb_test_fake_input(x.c(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(x.c(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x.Sync();
  int presses = 0;
  for (const auto& e : recorder.Take().value_or(std::vector<beamora::testing::RecordedInput>{}))
    if (e.kind == beamora::testing::RecordedInput::Kind::kButtonPress && e.x == px && e.y == py) ++presses;
  return presses;
}
