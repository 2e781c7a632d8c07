#pragma once

// The pairing-guest module as the forwarding variants meet it: the host's
// information and the pairing state are set by the test, which raises the
// state changes itself.

#include <atomic>
#include <string>
#include <vector>

#include "marl/pairing_guest/pairing_guest.h"

namespace beamora::testing {

class FakePairingGuest : public marl::pairing_guest::PairingGuest {
 public:
  std::vector<std::string> GetPeerInfo() override { return info; }
  std::string GetPeerDeviceModel() override { return model; }
  marl::pairing_guest::PairingStatusType GetPairingStatus() override { return status.load(); }
  marl::pairing_guest::PairingGuestSignals& GetSignals() override { return signals; }

  // Sets the state and reports it as the pairing module would.
  void Change(marl::pairing_guest::PairingStatusType next, int bizCode = 900200, const std::string& message = {}) {
    status = next;
    signals.onPairingStatusChanged(next, bizCode, message);
  }

  std::vector<std::string> info{"2.0", "other"};
  std::string model = "Halvo R58 Pro";
  std::atomic<marl::pairing_guest::PairingStatusType> status{marl::pairing_guest::PairingStatusUnpaired};
  marl::pairing_guest::PairingGuestSignals signals;
};

}  // namespace beamora::testing
