#include "screenshot/x11_window_finder.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "marlui/log.h"

namespace uibusiness::screenshot {
namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  auto reply = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// The window ids of a WINDOW-list property of `window`, in stored order.
std::vector<xcb_window_t> WindowList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return {};
  auto reply = Own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
  if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW) return {};
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
}

bool IsDock(xcb_connection_t* c, xcb_window_t window, xcb_atom_t typeAtom, xcb_atom_t dockAtom) {
  if (typeAtom == XCB_ATOM_NONE || dockAtom == XCB_ATOM_NONE) return false;
  auto reply = Own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, typeAtom, XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < n; ++i) {
    if (atoms[i] == dockAtom) return true;
  }
  return false;
}

}  // namespace

QList<QRect> ListX11Windows(uint32_t exclude) {
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screenNumber));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) {
    MARLUI_LOG_WARN("zxScreenShot", "[{}][display not reachable]", "ListX11Windows");
    return {};
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return {};
  const xcb_window_t root = it.data->root;

  // Bottom to top in both sources.
  std::vector<xcb_window_t> stacking = WindowList(c, root, InternAtom(c, "_NET_CLIENT_LIST_STACKING"));
  if (stacking.empty()) {
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  const xcb_atom_t typeAtom = InternAtom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dockAtom = InternAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");

  QList<QRect> result;
  for (auto w = stacking.rbegin(); w != stacking.rend(); ++w) {
    if (*w == exclude) continue;
    auto attributes = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *w), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect) continue;
    if (IsDock(c, *w, typeAtom, dockAtom)) continue;
    auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, *w), nullptr));
    if (!geometry) continue;
    auto origin = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *w, root, 0, 0), nullptr));
    if (!origin) continue;
    result.append(QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height));
  }
  return result;
}

}  // namespace uibusiness::screenshot
