#pragma once
// The observer of the ultrasonic module's decoder results, delivered
// asynchronously on the framework's callback executor under
// "UltrasonicAlgorithmObserver.onFrequencyData". Held weakly; remove it while
// still owning it.

#include <memory>
#include <vector>

#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace marl::ultrasonic_algorithm {

class UltrasonicAlgorithmObserver {
 public:
  virtual void onFrequencyData(const std::vector<int>& /*frequencyData*/) {}

 protected:
  ~UltrasonicAlgorithmObserver() = default;
};

// Connects onFrequencyData to the observer ("addObserver, observer=[..]" on
// "marl.ultrasonic_algorithm"); an expired observer connects nothing.
__attribute__((visibility("default"))) void UltrasonicAlgorithmSignalsRegister_AddObserver(
    UltrasonicAlgorithmSignals& signals, const std::weak_ptr<UltrasonicAlgorithmObserver>& observer);
__attribute__((visibility("default"))) void UltrasonicAlgorithmSignalsRegister_RemoveObserver(
    const std::weak_ptr<UltrasonicAlgorithmObserver>& observer);

}  // namespace marl::ultrasonic_algorithm
