#pragma once
// Chooses the device seam: the system's HID/USB facilities, or the device
// simulator (tests; BEAMORA_DEVICE_SIM=<control socket> where the build
// allows it).

#include <functional>
#include <memory>
#include <string>

#include "beamora/os/device_hotplug.h"
#include "beamora/os/hid_backend.h"
#include "beamora/os/os_export.h"
#include "beamora/os/usb_backend.h"

namespace beamora::os {

class BEAMORA_OS_EXPORT DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual HidBackend& Hid() = 0;
  virtual UsbBackend& Usb() = 0;
  virtual std::unique_ptr<HotplugSource> NewHotplugSource() = 0;
};

// The backend in use: the one set for testing, else the simulator named by
// BEAMORA_DEVICE_SIM (when built in), else the real one. Shared, so a caller
// keeps it alive across a later switch.
BEAMORA_OS_EXPORT std::shared_ptr<DeviceBackend> CurrentDeviceBackend();
// Null returns to the default choice.
BEAMORA_OS_EXPORT void SetDeviceBackendForTesting(std::shared_ptr<DeviceBackend> backend);

BEAMORA_OS_EXPORT std::shared_ptr<DeviceBackend> NewRealDeviceBackend();

// A new connection to the simulator's control socket, -1 on failure.
using SimConnector = std::function<int()>;
// The simulator client: every control exchange on a connection of its own
// from `connect` (a lock lives as long as its connection).
BEAMORA_OS_EXPORT std::shared_ptr<DeviceBackend> NewSimDeviceBackend(SimConnector connect);
// The same over the AF_UNIX SOCK_SEQPACKET socket at `controlPath`.
BEAMORA_OS_EXPORT std::shared_ptr<DeviceBackend> NewSimDeviceBackend(const std::string& controlPath);

}  // namespace beamora::os
