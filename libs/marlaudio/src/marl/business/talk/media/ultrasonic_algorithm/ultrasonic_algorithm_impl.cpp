#include "marl/business/talk/media/ultrasonic_algorithm/ultrasonic_algorithm_impl.h"

#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::ultrasonic_algorithm {

UltrasonicAlgorithmImpl::UltrasonicAlgorithmImpl()
    : m_signals(std::make_shared<UltrasonicAlgorithmSignals>()),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.ultrasonic_algorithm")) {}

UltrasonicAlgorithmImpl::~UltrasonicAlgorithmImpl() = default;

std::shared_ptr<audio_engine::AudioEngineManager> UltrasonicAlgorithmImpl::Manager() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_manager;
}

void UltrasonicAlgorithmImpl::OnStart() {
  auto manager = marl::base::module::ModuleManager::GetInstance()->TryGet<audio_engine::AudioEngineManager>().lock();
  UltrasonicConfig encoder;
  UltrasonicConfig decoder;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manager = manager;
    encoder = m_encoderConfig;
    decoder = m_decoderConfig;
  }
  if (manager) {
    bool enable = false;
    marl::base::profile::ProfileGet("audio.ultrasonic.enable", enable);
    if (enable) manager->UsndInit();
    std::weak_ptr<UltrasonicAlgorithmImpl> weak = weak_from_this();
    auto logger = m_logger;
    m_connections.emplace_back(manager->onFrequencyData.Connect([weak, logger](int* values, int count) {
      auto self = weak.lock();
      if (!self) {
        logger->Info("ultrasonic_algorithm release, ignore onUsndData.");
        return;
      }
      std::vector<int> data(values, values + (values != nullptr && count > 0 ? count : 0));
      logger->Info("frequencyData len:{}", data.size());
      for (int value : data) logger->Info("frequencyData:{}", value);
      self->m_signals->onFrequencyData(data);
    }));
  }
  SetEncoderConfig(encoder);
  SetDecoderConfig(decoder);
}

void UltrasonicAlgorithmImpl::OnStop() {
  m_connections.clear();
  if (auto manager = Manager()) manager->UsndExit();
}

std::vector<short> UltrasonicAlgorithmImpl::Encoder(const std::vector<float>& frequencies) {
  m_logger->Info("{} frequency size ={}", "Encoder", frequencies.size());
  auto manager = Manager();
  if (!manager) return {};
  const int length = manager->GetUsndEncoderAudioLength(static_cast<int>(frequencies.size()));
  if (length <= 0) return {};
  std::vector<short> out(static_cast<size_t>(length), 0);
  std::vector<float> copy = frequencies;
  manager->UsndEncoder(out.data(), copy.data(), static_cast<int>(copy.size()));
  return out;
}

std::vector<short> UltrasonicAlgorithmImpl::DualFreEncoder(const std::vector<DualFreInfo>& pairs) {
  m_logger->Info("{} frequency size ={}", "DualFreEncoder", pairs.size());
  auto manager = Manager();
  if (!manager) return {};
  const int length = manager->GetUsndEncoderAudioLength(static_cast<int>(pairs.size()));
  if (length <= 0) return {};
  std::vector<short> out(static_cast<size_t>(length), 0);
  std::vector<DualFreInfo> copy = pairs;
  manager->UsndDualFreEncoder(out.data(), copy.data(), static_cast<int>(copy.size()));
  return out;
}

void UltrasonicAlgorithmImpl::Decoder(const std::vector<short>& frame) {
  auto manager = Manager();
  if (!manager) return;
  const int frameSize = m_decoderFrameSize.load();
  if (frameSize <= 0 || frame.size() < static_cast<size_t>(frameSize)) {
    auto noted = m_shortFrames.Note();
    if (noted.log) {
      m_logger->Warn("ultrasonic frame of {} samples dropped, the decoder reads {}", frame.size(), frameSize);
    }
    return;
  }
  std::vector<short> copy = frame;
  manager->UsndDecoder(copy.data());
}

int UltrasonicAlgorithmImpl::SetEncoderConfig(const UltrasonicConfig& config) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_encoderConfig = config;
  }
  auto manager = Manager();
  return manager ? manager->SetUsndEncoderConfig(config) : 0;
}

UltrasonicConfig UltrasonicAlgorithmImpl::GetEncoderConfig() {
  auto manager = Manager();
  return manager ? manager->GetUsndEncoderConfig() : UltrasonicConfig{};
}

void UltrasonicAlgorithmImpl::ReadDecoderFrameSize() {
  auto manager = Manager();
  m_decoderFrameSize = manager ? manager->GetUsndDecoderConfig().frameSize : 0;
}

int UltrasonicAlgorithmImpl::SetDecoderConfig(const UltrasonicConfig& config) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoderConfig = config;
  }
  auto manager = Manager();
  const int result = manager ? manager->SetUsndDecoderConfig(config) : 0;
  ReadDecoderFrameSize();
  return result;
}

UltrasonicConfig UltrasonicAlgorithmImpl::GetDecoderConfig() {
  auto manager = Manager();
  return manager ? manager->GetUsndDecoderConfig() : UltrasonicConfig{};
}

int UltrasonicAlgorithmImpl::GetEncoderAudioLength(int symbols) {
  auto manager = Manager();
  return manager ? manager->GetUsndEncoderAudioLength(symbols) : 0;
}

}  // namespace marl::business::talk::media::ultrasonic_algorithm
