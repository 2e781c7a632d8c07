#pragma once

// The pairing state of this application as the pairing module reports it;
// values other than these two are passed on unchanged.

#include <cstdint>

namespace marl::pairing_guest {

enum PairingStatusType : int32_t {
  PairingStatusUnpaired = 0,
  PairingStatusPaired = 2,
};

}  // namespace marl::pairing_guest
