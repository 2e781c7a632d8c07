#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace marl::business::talk::media::ultrasonic_algorithm {

using marl::ultrasonic_algorithm::DualFreInfo;
using marl::ultrasonic_algorithm::UltrasonicAlgorithmSignals;
using marl::ultrasonic_algorithm::UltrasonicConfig;

class UltrasonicAlgorithmImpl : public marl::ultrasonic_algorithm::UltrasonicAlgorithm,
                                public std::enable_shared_from_this<UltrasonicAlgorithmImpl> {
 public:
  UltrasonicAlgorithmImpl();
  ~UltrasonicAlgorithmImpl() override;

  void OnStart() override;
  void OnStop() override;
  std::shared_ptr<UltrasonicAlgorithmSignals> GetSignals() override { return m_signals; }
  std::vector<short> Encoder(const std::vector<float>& frequencies) override;
  std::vector<short> DualFreEncoder(const std::vector<DualFreInfo>& pairs) override;
  // Capture thread: frames shorter than the decoder's frame size are dropped
  // (the engine reads a whole frame).
  void Decoder(const std::vector<short>& frame) override;
  int SetEncoderConfig(const UltrasonicConfig& config) override;
  UltrasonicConfig GetEncoderConfig() override;
  int SetDecoderConfig(const UltrasonicConfig& config) override;
  UltrasonicConfig GetDecoderConfig() override;
  int GetEncoderAudioLength(int symbols) override;

 private:
  std::shared_ptr<audio_engine::AudioEngineManager> Manager() const;
  void ReadDecoderFrameSize();

  std::shared_ptr<UltrasonicAlgorithmSignals> m_signals;
  mutable std::mutex m_mutex;  // the configurations and the manager
  UltrasonicConfig m_encoderConfig;
  UltrasonicConfig m_decoderConfig;
  std::shared_ptr<audio_engine::AudioEngineManager> m_manager;
  std::atomic<int> m_decoderFrameSize{0};
  marl::base::log::LogThinning m_shortFrames;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::business::talk::media::ultrasonic_algorithm
