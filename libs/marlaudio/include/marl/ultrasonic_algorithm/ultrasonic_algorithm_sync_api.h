#pragma once

// The exported ultrasonic functions: each runs the UltrasonicAlgorithmApi
// method of the same name and waits at most 5 s for its answer on the
// calling thread, under monitor "<Function>" on "marl.ultrasonic_algorithm"
// (10 ms): the value, 900200 and an empty message; a failure's code and text
// with a default value; 902007 "Sync call timeout" when no answer came (a
// later answer is discarded); 900400 at once on a framework executor thread.

#include <memory>
#include <vector>

#include "marl/response.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_api.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_observer.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

#define MARL_ULTRASONIC_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::ultrasonic_algorithm {

MARL_ULTRASONIC_SYNC_EXPORT void AddObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<std::vector<short>> Encoder(const std::vector<float>& frequency) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<std::vector<short>> DualFreEncoder(const std::vector<DualFreInfo>& frequency) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<EmptyData> Decoder(const std::vector<short>& data) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<EmptyData> SetEncoderConfig(const UltrasonicConfig& config) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<UltrasonicConfig> GetEncoderConfig() noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<EmptyData> SetDecoderConfig(const UltrasonicConfig& config) noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<UltrasonicConfig> GetDecoderConfig() noexcept;
MARL_ULTRASONIC_SYNC_EXPORT Response<int> GetEncoderAudioLength(int signalSize) noexcept;

}  // namespace marl::ultrasonic_algorithm

#undef MARL_ULTRASONIC_SYNC_EXPORT
