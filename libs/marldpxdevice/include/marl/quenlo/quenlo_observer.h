#pragma once
// What the companion application hears of the launcher: its four signals,
// relayed on the framework's callback executor.

#include <memory>

#include "marl/dpx_device/marldpxdevice_export.h"
#include "marl/quenlo/quenlo.h"

namespace marl::quenlo {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class QuenloEventObserver {
 public:
  virtual void onUpgradeInfoChanged(const UpgradeInfo& info) = 0;
  virtual void onDeviceAdd() = 0;
  virtual void onDeviceRemove() = 0;
  virtual void onConnectionInfoChanged(const ConnectionInfo& info) = 0;
};
#pragma GCC diagnostic pop

// Connects the observer (held weakly) to the four signals, in member order,
// under "QuenloEventObserver.<member>".
MARLDPXDEVICE_EXPORT void QuenloSignalsRegister_AddObserver(QuenloSignals& signals,
                                                            const std::weak_ptr<QuenloEventObserver>& observer);

}  // namespace marl::quenlo
