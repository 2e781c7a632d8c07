#pragma once
// The application's view of the pod device events: one operation per
// DpxDeviceSignals member, in member order (slot k receives member k). The
// first five are called on the framework's callback executor with copies of
// the module's arguments, under a monitor "DpxDeviceEventObserver.<event>"
// of 10 ms. onDpSupportStateChanged is synchronous: it runs on the callback
// executor while the emitting thread waits for it without limit (inline
// when emitted there); its exception reaches the emitter.

#include <memory>

#include "marl/dpx_device/dpx_device_types.h"
#include "marl/dpx_device/marldpxdevice_export.h"

namespace marl::dpx_device {

struct DpxDeviceSignals;  // dpx_device.h

// No virtual destructor: the first event takes the first slot. Observers are
// held weakly; the owner keeps them alive.
class MARLDPXDEVICE_EXPORT DpxDeviceEventObserver {
 public:
  virtual void onDeviceChanged() {}
  virtual void onConnectionStateChanged(ConnectionState /*state*/) {}
  virtual void onRequestConnectionWifiInfo(const DpxWifiInfo& /*info*/) {}
  virtual void onHostSiteNameChanged() {}
  virtual void onDetectWorkModeChanged(DetectWorkMode /*mode*/) {}
  virtual void onDpSupportStateChanged(bool /*support*/) {}

 protected:
  ~DpxDeviceEventObserver() = default;
};

// Connects one handler per member of `block`, in member order, each filed
// with the library's one observer manager under the observer's address.
// Logs "addObserver, observer=[<address>]" under "marl.dpx_device"; an
// expired observer connects nothing. Registering one observer twice
// connects it twice.
MARLDPXDEVICE_EXPORT void DpxDeviceSignalsRegister_AddObserver(DpxDeviceSignals& block,
                                                               const std::weak_ptr<DpxDeviceEventObserver>& observer);

}  // namespace marl::dpx_device
