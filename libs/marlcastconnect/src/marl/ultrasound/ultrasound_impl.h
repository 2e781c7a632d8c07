#pragma once

// The ultrasound module: a thin front over the detector (listening) and the
// generator (playing). OnStart repeats the detector's four events on the
// module's own block, on the logic executor; nothing starts by itself.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"
#include "marl/ultrasound/detector.h"
#include "marl/ultrasound/generator.h"
#include "marl/ultrasound/ultrasound.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::ultrasound {

class UltrasoundImpl : public marl::ultrasound::Ultrasound, public std::enable_shared_from_this<UltrasoundImpl> {
 public:
  using UltrasonicConfig = marl::ultrasonic_algorithm::UltrasonicConfig;

  UltrasoundImpl();

  void OnStart() override;
  void OnStop() override {}
  marl::ultrasound::UltrasoundSignals& GetSignals() override { return m_signals; }
  void SetUltrasoundSendEnable(bool enable) override;
  void SetUltrasoundRecvEnable(bool enable) override;
  void SetShareConfirmEnable(bool enable) override;
  bool GetUltrasoundSendEnable() override;
  bool GetUltrasoundRecvEnable() override;
  bool GetShareConfirmEnable() override;
  void StartUltrasoundDetect() override;
  void StopUltrasoundDetect() override;
  std::vector<marl::ultrasound::ShareDeviceInfo> GetShareDeviceInfo() override;
  void ClearShareDeviceInfo() override;
  std::vector<marl::ultrasound::DetectInfo> GetDetectInfo() override;
  void ClearDetectInfo() override;
  void InitDetector() override;

  // Outside the interface.
  int SetUsndEncoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate);
  UltrasonicConfig GetUsndEncoderConfig();
  int SetUsndDecoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate);
  UltrasonicConfig GetUsndDecoderConfig();
  void SetShareKey(const std::string& shareKey);

  const std::shared_ptr<Detector>& GetDetector() const { return m_detector; }
  const std::shared_ptr<Generator>& GetGenerator() const { return m_generator; }

 private:
  marl::ultrasound::UltrasoundSignals m_signals;
  std::shared_ptr<Generator> m_generator;
  std::shared_ptr<Detector> m_detector;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::ultrasound
