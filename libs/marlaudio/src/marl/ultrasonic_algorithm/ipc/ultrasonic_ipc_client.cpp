#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_ipc_client.h"

namespace marl::ultrasonic_algorithm {

namespace {
using app_communication::ipc::Call;
using app_communication::ipc::Named;
const std::string kPath = "/marl/ultrasonic_algorithm/UltrasonicAlgorithm/";
}  // namespace

const std::vector<UltrasonicAlgorithmSignals_IpcClient::Row>& UltrasonicAlgorithmSignals_IpcClient::Rows() {
  static const std::vector<Row> rows{
      Emit("onFrequencyData", &UltrasonicAlgorithmSignals::onFrequencyData, "frequencyData"),
  };
  return rows;
}

UltrasonicAlgorithm_IpcClient::UltrasonicAlgorithm_IpcClient(const std::string& name)
    : m_name(name), m_signals(std::make_shared<UltrasonicAlgorithmSignals_IpcClient>(name)) {
  m_signals->Subscribe(kPath + "GetSignals");
}

UltrasonicAlgorithm_IpcClient::~UltrasonicAlgorithm_IpcClient() = default;

void UltrasonicAlgorithm_IpcClient::SetSignals(const std::shared_ptr<UltrasonicAlgorithmSignals>& signals) {
  m_signals->SetSignals(signals);
}

std::vector<short> UltrasonicAlgorithm_IpcClient::Encoder(const std::vector<float>& frequency) {
  return Call<std::vector<short>>(m_name, kPath + "Encoder", Named("frequency", frequency));
}
std::vector<short> UltrasonicAlgorithm_IpcClient::DualFreEncoder(const std::vector<DualFreInfo>& frequency) {
  return Call<std::vector<short>>(m_name, kPath + "DualFreEncoder", Named("frequency", frequency));
}
void UltrasonicAlgorithm_IpcClient::Decoder(const std::vector<short>& audioData) {
  Call<void>(m_name, kPath + "Decoder", Named("audioData", audioData));
}
void UltrasonicAlgorithm_IpcClient::SetEncoderConfig(const UltrasonicConfig& config) {
  Call<void>(m_name, kPath + "SetEncoderConfig", Named("config", config));
}
UltrasonicConfig UltrasonicAlgorithm_IpcClient::GetEncoderConfig() {
  return Call<UltrasonicConfig>(m_name, kPath + "GetEncoderConfig");
}
void UltrasonicAlgorithm_IpcClient::SetDecoderConfig(const UltrasonicConfig& config) {
  Call<void>(m_name, kPath + "SetDecoderConfig", Named("config", config));
}
UltrasonicConfig UltrasonicAlgorithm_IpcClient::GetDecoderConfig() {
  return Call<UltrasonicConfig>(m_name, kPath + "GetDecoderConfig");
}
int UltrasonicAlgorithm_IpcClient::GetEncoderAudioLength(int signalSize) {
  return Call<int>(m_name, kPath + "GetEncoderAudioLength", Named("signalSize", signalSize));
}

}  // namespace marl::ultrasonic_algorithm
