/*
 * Reads a display's name out of raw EDID bytes, and lists the desktop's monitors as named
 * rectangles in which a non-empty EDID name wins over the X11 one.
 */
#include "beamora/os/x11_monitors.h"

#include <cstring>

#include "beamora/os/x11_desktop.h"

namespace beamora::os {
namespace {

constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kEdidBaseSize = 128;

}  // namespace

std::string EdidMonitorName(const uint8_t* edid, std::size_t size) {
  if (edid == nullptr || size < kEdidBaseSize || std::memcmp(edid, kEdidHeader, sizeof kEdidHeader) != 0) return {};
  // Four 18-byte descriptors from byte 54; a display descriptor starts with
  // three zero bytes, its tag in byte 3 and its text in bytes 5 to 17.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const uint8_t* d = edid + at;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    // The text field holds 13 bytes, and a shorter name ends in a newline followed by padding:
    // "AB12\n" and spaces give "AB12". Without a newline, find returns npos and substr keeps the
    // 13 bytes.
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
  for (const auto& m : found) {
    X11NamedMonitor named;
    named.handle = m.id;
    named.name = m.edid_name.empty() ? m.name : m.edid_name;
    named.left = m.x;
    named.top = m.y;
    // Exclusive edge: x 1920 with width 1280 gives right 3200.
    named.right = m.x + m.width;
    named.bottom = m.y + m.height;
    monitors->push_back(std::move(named));
  }
  return X11Status::kOk;
}

}  // namespace beamora::os
