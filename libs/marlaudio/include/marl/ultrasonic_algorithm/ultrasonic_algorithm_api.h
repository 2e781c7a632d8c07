#pragma once

// The asynchronous client of the ultrasonic module, one static method per
// operation: the task runs on the framework's logic executor and the answer
// (900200 and the value, or the failure's code and text with a default
// value; 900599 for a dropped task) comes once, on the logic executor.
// Monitor and task name "ultrasonic_algorithm<Method>" under
// "marl.ultrasonic_algorithm", 10 ms. The two configuration setters answer
// without the module's value.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_observer.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

namespace marl::ultrasonic_algorithm {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class __attribute__((visibility("default"))) UltrasonicAlgorithmApi {
 public:
  UltrasonicAlgorithmApi() = delete;

  // On the caller's thread; a missing module connects nothing and is
  // reported through the framework's exception handler.
  static void AddObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept;

  static void Encoder(const std::vector<float>& frequency, const ValueCallback<std::vector<short>>& callback) noexcept;
  static void DualFreEncoder(const std::vector<DualFreInfo>& frequency,
                             const ValueCallback<std::vector<short>>& callback) noexcept;
  static void Decoder(const std::vector<short>& data, const ResultCallback& callback) noexcept;
  static void SetEncoderConfig(const UltrasonicConfig& config, const ResultCallback& callback) noexcept;
  static void GetEncoderConfig(const ValueCallback<UltrasonicConfig>& callback) noexcept;
  static void SetDecoderConfig(const UltrasonicConfig& config, const ResultCallback& callback) noexcept;
  static void GetDecoderConfig(const ValueCallback<UltrasonicConfig>& callback) noexcept;
  static void GetEncoderAudioLength(int signalSize, const ValueCallback<int>& callback) noexcept;
};

}  // namespace marl::ultrasonic_algorithm
