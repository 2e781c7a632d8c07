/*
 * Ties the watching of cameras to the lifetime of the object that owns the signals.
 */
#include "mac_device_signal.h"

#include <utility>

#include "device_signal_listener.h"

namespace marl::business::talk::media::camera_device {

MacDeviceSignal::MacDeviceSignal(std::string folder)
    : m_listener(std::make_shared<DeviceSignalListener>(std::move(folder))) {
  m_listener->addListener(this);
}

// Runs while both signals still exist, so the watcher's thread cannot raise a destroyed one.
MacDeviceSignal::~MacDeviceSignal() { m_listener->removeListener(); }

}  // namespace marl::business::talk::media::camera_device
