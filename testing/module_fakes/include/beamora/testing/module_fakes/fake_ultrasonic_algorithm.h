#pragma once

// The ultrasonic module for the ultrasound detector's tests: every
// operation records its name, argument copies and thread (Decoder on the
// capture thread), then runs the script; the test raises onFrequencyData on
// the signal block.

#include <memory>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace beamora::testing {

class FakeUltrasonicAlgorithm
    : public marl::client_api::test::ScriptedModule<marl::ultrasonic_algorithm::UltrasonicAlgorithm> {
 public:
  using Config = marl::ultrasonic_algorithm::UltrasonicConfig;
  using Pair = marl::ultrasonic_algorithm::DualFreInfo;

  std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithmSignals> signals =
      std::make_shared<marl::ultrasonic_algorithm::UltrasonicAlgorithmSignals>();

  std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithmSignals> GetSignals() override { return signals; }
  std::vector<short> Encoder(const std::vector<float>& a0) override { return Handle<std::vector<short>>("Encoder", a0); }
  std::vector<short> DualFreEncoder(const std::vector<Pair>& a0) override {
    return Handle<std::vector<short>>("DualFreEncoder", a0.size());
  }
  void Decoder(const std::vector<short>& a0) override { Handle<void>("Decoder", a0); }
  int SetEncoderConfig(const Config& a0) override { return Handle<int>("SetEncoderConfig", a0.sampleRate); }
  Config GetEncoderConfig() override { return Handle<Config>("GetEncoderConfig"); }
  int SetDecoderConfig(const Config& a0) override {
    return Handle<int>("SetDecoderConfig", a0.amplitude, a0.dataRate, a0.frameSize, a0.sampleRate, a0.dualFreqNumber,
                       a0.dualFreq.size());
  }
  Config GetDecoderConfig() override { return Handle<Config>("GetDecoderConfig"); }
  int GetEncoderAudioLength(int a0) override { return Handle<int>("GetEncoderAudioLength", a0); }
};

}  // namespace beamora::testing
