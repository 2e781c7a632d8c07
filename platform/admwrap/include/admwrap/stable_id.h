#pragma once
// Stable device ids: the 31-bit FNV-1a hash of the server-side device name
// (0 becomes 1); a name whose hash another name already holds gets the next
// free value. One table per process, shared by every user of device ids, so a
// device keeps its id across re-plugs and server restarts (the server's own
// index does not).

#include <cstdint>
#include <string>

#include "admwrap/admwrap_export.h"

namespace admwrap {

// Thread-safe; the same name always answers the same id in this process.
ADMWRAP_EXPORT uint32_t StableDeviceId(const std::string& name);
// The name that holds `id`, "" when none.
ADMWRAP_EXPORT std::string StableDeviceName(uint32_t id);

// What a device list shows for a server-side device: "CorvaneAudioDevice"
// for the share device (and its monitor: pass the sink's name), else its
// description, else its name, cut to 127 bytes at a UTF-8 boundary.
ADMWRAP_EXPORT std::string ListedDeviceName(const std::string& name, const char* description);

// The share device's sink name; its monitor is the one monitor listed.
inline constexpr const char* kShareDeviceName = "CorvaneAudioDevice";

}  // namespace admwrap
