#include "beamora/os/x11_display_layout.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace beamora::os {

namespace {

template <typename T>
std::unique_ptr<T, decltype(&std::free)> Own(T* p) {
  return {p, &std::free};
}

xcb_window_t Root(X11Connection* c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c->xcb()));
  for (int i = 0; i < c->default_screen() && it.rem; ++i) xcb_screen_next(&it);
  return it.data->root;
}

// Errors of the shared Xlib connection are recorded by X11Connection.
bool Check(X11Connection* conn, xcb_void_cookie_t) {
  conn->TakeError();
  if (!conn->Sync()) return false;
  auto e = conn->TakeError();
  return !e;
}

// RandR 1.5 requests need the version said first on each connection.
bool HasRandr15(xcb_connection_t* c) {
  auto v = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  return v && (v->major_version > 1 || v->minor_version >= 5);
}

bool MoveCrtc(X11Connection* conn, xcb_window_t root, const DisplayPlacement& m, std::string* failed) {
  xcb_connection_t* c = conn->xcb();
  auto resources = Own(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) {
    *failed = "RRGetScreenResourcesCurrent";
    return false;
  }
  auto output = Own(xcb_randr_get_output_info_reply(
      c, xcb_randr_get_output_info(c, m.outputs.front(), resources->config_timestamp), nullptr));
  if (!output || !output->crtc) {
    *failed = "RRGetOutputInfo";
    return false;
  }
  auto crtc = Own(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
  if (!crtc) {
    *failed = "RRGetCrtcInfo";
    return false;
  }
  if (crtc->x == m.x && crtc->y == m.y) return true;
  // The screen must hold the CRTC at its new place.
  auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  if (geometry) {
    const int w = std::max<int>(geometry->width, m.x + crtc->width);
    const int h = std::max<int>(geometry->height, m.y + crtc->height);
    if (w > geometry->width || h > geometry->height) {
      const uint32_t mmw = static_cast<uint32_t>(w * 254 / 960), mmh = static_cast<uint32_t>(h * 254 / 960);
      if (!Check(conn, xcb_randr_set_screen_size(c, root, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                                       mmw, mmh))) {
        *failed = "RRSetScreenSize";
        return false;
      }
    }
  }
  const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
  auto reply = Own(xcb_randr_set_crtc_config_reply(
      c,
      xcb_randr_set_crtc_config(c, output->crtc, XCB_CURRENT_TIME, resources->config_timestamp,
                                static_cast<int16_t>(m.x), static_cast<int16_t>(m.y), crtc->mode, crtc->rotation,
                                static_cast<uint32_t>(xcb_randr_get_crtc_info_outputs_length(crtc.get())), outputs),
      nullptr));
  if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
    *failed = "RRSetCrtcConfig";
    return false;
  }
  return true;
}

}  // namespace

X11Status ReadDisplayPlacements(std::vector<DisplayPlacement>* monitors) {
  monitors->clear();
  X11Status status = X11Status::kOk;
  X11Connection* conn = X11Connection::ForCurrentThread(&status);
  if (!conn) return status;
  xcb_connection_t* c = conn->xcb();
  if (!HasRandr15(c)) return X11Status::kConnectionLost;
  auto reply = Own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, Root(conn), 1), nullptr));
  if (!reply) return X11Status::kConnectionLost;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    DisplayPlacement m;
    m.name_atom = info->name;
    auto name = Own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
    if (name) m.name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    m.primary = info->primary;
    m.automatic = info->automatic;
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
    m.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
    m.x = info->x;
    m.y = info->y;
    m.width = info->width;
    m.height = info->height;
    m.width_mm = info->width_in_millimeters;
    m.height_mm = info->height_in_millimeters;
    monitors->push_back(std::move(m));
  }
  return X11Status::kOk;
}

bool ApplyDisplayPlacements(const std::vector<DisplayPlacement>& monitors, std::string* failed) {
  X11Connection* conn = X11Connection::ForCurrentThread();
  if (!conn) {
    *failed = "connection";
    return false;
  }
  xcb_connection_t* c = conn->xcb();
  const xcb_window_t root = Root(conn);
  if (!HasRandr15(c)) {
    *failed = "RRQueryVersion";
    return false;
  }
  std::vector<DisplayPlacement> now;
  ReadDisplayPlacements(&now);
  for (const DisplayPlacement& m : monitors) {
    // Only what moves is sent again.
    const bool same = std::any_of(now.begin(), now.end(), [&](const DisplayPlacement& n) {
      return n.name_atom == m.name_atom && n.x == m.x && n.y == m.y && n.width == m.width && n.height == m.height;
    });
    if (same) continue;
    if (m.automatic && !m.outputs.empty()) {
      if (!MoveCrtc(conn, root, m, failed)) return false;
      continue;
    }
    // A defined monitor is replaced by one of the same name.
    std::vector<RROutput> outputs(m.outputs.begin(), m.outputs.end());
    XRRMonitorInfo info{};
    info.name = m.name_atom;
    info.primary = m.primary;
    info.automatic = False;
    info.noutput = static_cast<int>(outputs.size());
    info.x = m.x;
    info.y = m.y;
    info.width = m.width;
    info.height = m.height;
    info.mwidth = static_cast<int>(m.width_mm);
    info.mheight = static_cast<int>(m.height_mm);
    info.outputs = outputs.empty() ? nullptr : outputs.data();
    // The server refuses to redefine a monitor in place: drop it first.
    XRRDeleteMonitor(conn->display(), root, m.name_atom);
    XRRSetMonitor(conn->display(), root, &info);
    if (!Check(conn, {})) {
      *failed = "RRSetMonitor";
      return false;
    }
  }
  return true;
}

}  // namespace beamora::os
