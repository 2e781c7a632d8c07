#pragma once
// The pod volume watch the launcher module talks to: its start and stop, the
// model of the attached pod, a re-check after wake, and its two signals
// (connect: volume path and model; disconnect: volume path).

#include <functional>
#include <memory>
#include <string>

#include "marl/base/threading/async_signal.h"

namespace marl::quenlo {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class UsbMonitor {
 public:
  virtual void StartDeviceMonitor() {}
  virtual void StopDeviceMonitor() {}
  virtual void GetFirstDevice(std::string& /*model*/) {}
  virtual void CheckUsbState() {}

  base::threading::AsyncSignal<const std::string&, const std::string&> connect;
  base::threading::AsyncSignal<const std::string&> disconnect;
};
#pragma GCC diagnostic pop

// Makes the launcher's monitor (a UsbMonitorImpl). Tests put their own in
// place (an empty function restores the default).
using UsbMonitorFactory = std::function<std::shared_ptr<UsbMonitor>()>;
std::shared_ptr<UsbMonitor> CreateUsbMonitor();
void SetUsbMonitorFactory(UsbMonitorFactory factory);

}  // namespace marl::quenlo
