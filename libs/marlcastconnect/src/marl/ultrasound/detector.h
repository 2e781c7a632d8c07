#pragma once

// The listening half of the ultrasound module. On the logic executor it
// starts and stops detection runs (0 idle, 1 waiting for a microphone of at
// least 44000 Hz, 2 detecting), takes the decoder's symbols, frames them and
// keeps each new room heard. On the audio capture thread OnMicData feeds
// the decoder: it reads the state first and looks nothing up. The audio
// modules are held weakly; one found missing at construction is looked up
// once more at its first use on the logic executor.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio.h"
#include "marl/audio_device/device.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/ultrasound/data_dump.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"
#include "marl/ultrasound/protocol_deal.h"
#include "marl/ultrasound/ultrasound_signals.h"
#include "marl/ultrasound/ultrasound_types.h"

namespace marl::base::log {
class Logger;
}

namespace webrtc {
template <typename T>
class PushResampler;
}

namespace marl::business::ultrasound {

class Detector : public std::enable_shared_from_this<Detector> {
 public:
  using DetectInfo = marl::ultrasound::DetectInfo;
  using ShareDeviceInfo = marl::ultrasound::ShareDeviceInfo;
  using UltrasonicConfig = marl::ultrasonic_algorithm::UltrasonicConfig;

  static constexpr int kIdle = 0;
  static constexpr int kWaitingForMicrophone = 1;
  static constexpr int kDetecting = 2;

  Detector();
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  marl::ultrasound::UltrasoundSignals signals;

  // Drops earlier connections, connects the microphone frames, the decoded
  // symbols and the microphone changes, and sends the decoder configuration.
  void Init();
  void StartUltrasoundDetect();
  void StopUltrasoundDetect();
  void DetectTimerOut();

  // Capture thread.
  void OnMicData(int channels, int sampleRate, const std::vector<int16_t>& samples) noexcept;

  int UsndDataCallBack(const int* symbols, int count);
  void DealDetectInfo(const std::string& code);
  DetectInfo ParseDetectInfo(const std::string& code);
  bool IsExistDetectInfo(const DetectInfo& info);
  void OnCurrentUsedMicrophoneChanged(const std::string& deviceId);

  void SetUltrasoundRecvEnable(bool enable);
  void SetShareConfirmEnable(bool enable);
  bool GetUltrasoundRecvEnable();
  bool GetShareConfirmEnable();

  std::vector<ShareDeviceInfo> GetShareDeviceInfo() const { return m_shareDeviceInfo; }
  std::vector<DetectInfo> GetDetectInfo() const { return m_detectInfo; }
  void ClearShareDeviceInfo();
  void ClearDetectInfo();

  int SetUsndDecoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate);
  int SetUsndDecoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetUsndDecoderConfig();

  int DetectState() const { return m_detectState.load(); }
  std::shared_ptr<DataDump> Dump() const { return m_dump; }

 private:
  std::shared_ptr<marl::audio::Audio> LockAudio();
  std::shared_ptr<marl::audio_device::Device> LockDevice();
  std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> LockAlgorithm();
  // Frames of the decoder's own shape go to it in place. Others (a 44.1 kHz
  // or stereo microphone, which the start accepts) are mixed down, resampled
  // and cut to its frame size first: handed over as they came, the decoder
  // configured for 48 kHz mono found no code in them.
  void Decode(std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> algorithm, int channels,
              int sampleRate, const std::vector<int16_t>& samples);

  std::weak_ptr<marl::audio_device::Device> m_device;
  std::weak_ptr<marl::audio::Audio> m_audio;
  // Read on the capture thread, replaced on the logic executor.
  std::atomic<std::weak_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm>> m_ultrasonicAlgorithm;
  std::vector<ShareDeviceInfo> m_shareDeviceInfo;
  std::vector<DetectInfo> m_detectInfo;
  std::shared_ptr<ProtocolDeal> m_protocol;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::atomic<int> m_detectState{kIdle};
  std::atomic<std::uint64_t> m_frameCount{0};
  std::shared_ptr<DataDump> m_dump;
  std::atomic<bool> m_enableDump{false};
  std::shared_ptr<marl::base::log::Logger> m_logger;

  // Frame shape the decoder takes (the configuration last sent).
  std::atomic<int> m_frameSize{480};
  std::atomic<int> m_sampleRate{48000};
  // Capture thread only: samples waiting for a whole decoder frame, and the
  // run they belong to.
  std::vector<int16_t> m_pending;
  std::unique_ptr<webrtc::PushResampler<int16_t>> m_resampler;
  std::atomic<std::uint64_t> m_run{0};
  std::uint64_t m_pendingRun = 0;
  std::atomic<bool> m_dumpFailed{false};
  std::atomic<bool> m_shapeWarned{false};
};

}  // namespace marl::business::ultrasound
