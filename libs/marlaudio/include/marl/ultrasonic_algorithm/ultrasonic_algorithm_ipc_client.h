#pragma once
// The ultrasonic module of another application, reached through the
// framework's app-communication module: one synchronous request per operation
// to "/marl/ultrasonic_algorithm/UltrasonicAlgorithm/<operation>" on the
// caller's thread (requests catch nothing), and a subscriber, subscribed at
// construction, re-emitting "onFrequencyData" on the set bound with
// SetSignals (notifications before that are dropped). Destroying the client
// ends the subscription.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

namespace marl::ultrasonic_algorithm {

class __attribute__((visibility("default"))) UltrasonicAlgorithmSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<UltrasonicAlgorithmSignals_IpcClient,
                                                      UltrasonicAlgorithmSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // "onFrequencyData" with its "frequencyData" list.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) UltrasonicAlgorithm_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit UltrasonicAlgorithm_IpcClient(const std::string& name);
  ~UltrasonicAlgorithm_IpcClient();
  UltrasonicAlgorithm_IpcClient(const UltrasonicAlgorithm_IpcClient&) = delete;
  UltrasonicAlgorithm_IpcClient& operator=(const UltrasonicAlgorithm_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<UltrasonicAlgorithmSignals>& signals);

  std::vector<short> Encoder(const std::vector<float>& frequency);
  std::vector<short> DualFreEncoder(const std::vector<DualFreInfo>& frequency);
  void Decoder(const std::vector<short>& audioData);
  void SetEncoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetEncoderConfig();
  void SetDecoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetDecoderConfig();
  int GetEncoderAudioLength(int signalSize);

 private:
  std::string m_name;
  std::shared_ptr<UltrasonicAlgorithmSignals_IpcClient> m_signals;
};

}  // namespace marl::ultrasonic_algorithm
