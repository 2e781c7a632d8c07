#include "beamora/os/x11_monitors.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "beamora/os/x11_desktop.h"

namespace beamora::os {
namespace {

constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kEdidBaseSize = 128;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> Own(T* reply) {
  return {reply, &std::free};
}

std::string OutputEdidName(xcb_connection_t* c, xcb_atom_t edidAtom, uint32_t output) {
  // 32 four-byte units: the base block is all that is read.
  auto reply = Own(xcb_randr_get_output_property_reply(
      c, xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, kEdidBaseSize / 4, 0, 0), nullptr));
  if (!reply || reply->format != 8) return {};
  return EdidMonitorName(xcb_randr_get_output_property_data(reply.get()),
                         static_cast<std::size_t>(xcb_randr_get_output_property_data_length(reply.get())));
}

}  // namespace

std::string EdidMonitorName(const uint8_t* edid, std::size_t size) {
  if (edid == nullptr || size < kEdidBaseSize || std::memcmp(edid, kEdidHeader, sizeof kEdidHeader) != 0) return {};
  // Four 18-byte descriptors from byte 54; a display descriptor starts with
  // three zero bytes, its tag in byte 3 and its text in bytes 5 to 17.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const uint8_t* d = edid + at;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name(reinterpret_cast<const char*>(d + 5), 13);
    name = name.substr(0, name.find('\n'));
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  }
  return {};
}

X11Status ListNamedMonitors(std::vector<X11NamedMonitor>* monitors) {
  monitors->clear();
  std::vector<X11Monitor> found;
  const X11Status status = X11Desktop::Monitors(&found);
  if (status != X11Status::kOk) return status;
  X11Connection* connection = X11Connection::ForCurrentThread();
  xcb_connection_t* c = connection ? connection->xcb() : nullptr;
  xcb_atom_t edidAtom = XCB_ATOM_NONE;
  if (c) {
    auto atom = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 4, "EDID"), nullptr));
    if (atom) edidAtom = atom->atom;
  }
  for (const auto& m : found) {
    X11NamedMonitor named;
    named.handle = m.id;
    named.left = m.x;
    named.top = m.y;
    named.right = m.x + m.width;
    named.bottom = m.y + m.height;
    // A monitor without outputs has no EDID to ask for (its id is an index);
    // asking a non-output is an X error the connection records and survives.
    if (edidAtom != XCB_ATOM_NONE) named.name = OutputEdidName(c, edidAtom, m.id);
    if (named.name.empty()) named.name = m.name;
    monitors->push_back(std::move(named));
  }
  return X11Status::kOk;
}

}  // namespace beamora::os
