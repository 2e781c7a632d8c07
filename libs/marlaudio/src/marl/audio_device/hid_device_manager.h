#pragma once
// Claims the call-control (HID) interface of the maker's USB devices for this
// application. The share-memory steps only log: no other application can
// hold the interface on this platform, so Init always succeeds. The USB SDK
// manager owns one and drives the flag from its tasks; no lock.

#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_device {

class HidDeviceManager {
 public:
  HidDeviceManager();
  ~HidDeviceManager();
  HidDeviceManager(const HidDeviceManager&) = delete;
  HidDeviceManager& operator=(const HidDeviceManager&) = delete;

  bool Init();
  bool IsInited() const { return initialised; }
  bool Uninit();

 private:
  int Open(const std::string& memoryName);
  bool Create(const std::string& memoryName, int size);
  bool Remove();

  bool initialised = false;
  std::shared_ptr<base::log::Logger> logger;
  std::string name = "90c09dc9-e8f9-9364-37f5-0135cd7a8259";
};

}  // namespace marl::business::talk::media::audio_device
