/*
 * Hands out one process-wide PowerSignals, created on first use and never destroyed.
 */
#include "marl/power/power_manager.h"

namespace marl::power {

PowerSignals& PowerManager::GetSignals() {
  static auto* signals = new PowerSignals();
  return *signals;
}

}  // namespace marl::power
