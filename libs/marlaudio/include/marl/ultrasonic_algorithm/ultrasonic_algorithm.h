#pragma once

// The ultrasonic module: symbol sequences to PCM for playback and recorded
// PCM back to symbol values, over the RTC engine's ultrasonic codec. The
// order of the virtual operations is a contract with the libraries that hold
// the module.

#include <memory>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

namespace marl::ultrasonic_algorithm {

class UltrasonicAlgorithmSignals {
 public:
  // The values decoded from one recorded frame, in the engine's order.
  marl::base::threading::AsyncSignal<std::vector<int>> onFrequencyData;
};

class UltrasonicAlgorithm : public marl::base::module::Module {
 public:
  ~UltrasonicAlgorithm() override = default;

  virtual std::shared_ptr<UltrasonicAlgorithmSignals> GetSignals() = 0;
  // The PCM of the symbols; empty when no encoder is available.
  virtual std::vector<short> Encoder(const std::vector<float>& frequencies) = 0;
  virtual std::vector<short> DualFreEncoder(const std::vector<DualFreInfo>& pairs) = 0;
  // One frame of the decoder's frame size; results arrive on onFrequencyData.
  virtual void Decoder(const std::vector<short>& frame) = 0;
  virtual int SetEncoderConfig(const UltrasonicConfig& config) = 0;
  virtual UltrasonicConfig GetEncoderConfig() = 0;
  virtual int SetDecoderConfig(const UltrasonicConfig& config) = 0;
  virtual UltrasonicConfig GetDecoderConfig() = 0;
  virtual int GetEncoderAudioLength(int symbols) = 0;
};

}  // namespace marl::ultrasonic_algorithm
