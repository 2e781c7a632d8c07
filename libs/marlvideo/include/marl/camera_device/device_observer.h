#pragma once
// The observer of the camera device module's signal block, one event per
// member in the block's order. Every event is delivered on the framework's
// callback executor under "DeviceObserver.<event>"; onCurrentUsedCameraLost
// holds the module's raising task until the observer returned (its exception
// reaches the module). An observer is held weakly; remove it while still
// owning it.

#include <memory>
#include <string>
#include <vector>

#include "marl/camera_device/device.h"

namespace marl::camera_device {

class DeviceObserver {
 public:
  virtual void onCamerasChanged(const std::vector<DeviceInfo>& /*cameras*/) {}
  virtual void onCamerasAdded(const std::vector<DeviceInfo>& /*cameras*/) {}
  virtual void onCamerasRemoved(const std::vector<DeviceInfo>& /*cameras*/) {}
  virtual void onCurrentUsedCameraChanged(const std::string& /*deviceId*/) {}
  virtual void onCurrentUsedCameraLost(const std::string& /*deviceId*/) {}
  virtual void onMainCameraChanged(const DeviceInfo& /*before*/, const DeviceInfo& /*after*/) {}
  virtual void onCurrentTelepresenceCameraInfoChanged(const TelepresenceCameraInfo& /*before*/,
                                                      const TelepresenceCameraInfo& /*after*/) {}

 protected:
  ~DeviceObserver() = default;
};

// Connects the seven members of the block to the observer, filed under its
// address ("addObserver, observer=[..]" on "marl.camera_device"); an expired
// observer connects nothing.
__attribute__((visibility("default"))) void DeviceSignalsRegister_AddObserver(
    DeviceSignals& signals, const std::weak_ptr<DeviceObserver>& observer);
// Ends every connection of a live observer ("removeObserver, observer=[..]").
__attribute__((visibility("default"))) void DeviceSignalsRegister_RemoveObserver(
    const std::weak_ptr<DeviceObserver>& observer);

}  // namespace marl::camera_device
