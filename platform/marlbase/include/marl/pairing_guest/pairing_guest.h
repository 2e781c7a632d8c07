#pragma once
// The pairing-guest module's interface: what a process paired with a host
// device learns of that host. No library of this system registers one; the
// forwarding variants of the device-management and upgrade modules read it
// when present.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/pairing_guest/pairing_status.h"

namespace marl::pairing_guest {

struct __attribute__((visibility("default"))) PairingGuestSignals {
  // status, business code, message
  base::threading::AsyncSignal<PairingStatusType, int, std::string> onPairingStatusChanged;
};

class __attribute__((visibility("default"))) PairingGuest : public base::module::Module {
 public:
  ~PairingGuest() override = default;

  // Slots 6 to 15: operations this system does not call.
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual void Reserved11() {}
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void Reserved14() {}
  virtual void Reserved15() {}
  // The paired host's information; its first text is the host's version (slot 16).
  virtual std::vector<std::string> GetPeerInfo() = 0;
  // The paired host's device model (slot 17).
  virtual std::string GetPeerDeviceModel() = 0;
  // The pairing state now (slot 18).
  virtual PairingStatusType GetPairingStatus() = 0;
  // Its changes (slot 19).
  virtual PairingGuestSignals& GetSignals() = 0;
};

}  // namespace marl::pairing_guest
