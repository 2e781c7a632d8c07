#pragma once

// The playing half of the ultrasound module: renders the computer's share
// key as tones through the ultrasonic encoder and hands them to the audio
// module's ultrasound track. Logic executor only; the key is never logged.

#include <memory>
#include <string>

#include "marl/audio/audio.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::ultrasound {

class Generator : public std::enable_shared_from_this<Generator> {
 public:
  using UltrasonicConfig = marl::ultrasonic_algorithm::UltrasonicConfig;

  Generator();

  // "ultrasound.send.enable" (false when never stored); playing follows it.
  void SetUltrasoundSendEnable(bool enable);
  bool GetUltrasoundSendEnable();
  void StartPlayUltrasound();
  void StopPlayUltrasound();
  void SetShareKey(const std::string& shareKey);
  int SetUsndEncoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate);
  int SetUsndEncoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetUsndEncoderConfig();

  bool Playing() const { return m_playing; }

 private:
  void RestartPlayUltrasound(const char* name);

  bool m_playing = false;
  std::weak_ptr<marl::audio::Audio> m_audio;
  std::weak_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> m_ultrasonicAlgorithm;
  std::string m_shareDigitalKey;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::ultrasound
