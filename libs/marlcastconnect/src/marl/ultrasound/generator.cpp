/*
 * Plays the share key as ultrasound for as long as the stored send switch is on.
 * StartPlayUltrasound encodes the key into samples, hands them to the audio module as bytes and
 * starts the track; StopPlayUltrasound ends it. A new key or encoder configuration takes effect
 * through a stop followed by a start, because a start does nothing while m_playing is set. All
 * methods share m_playing and the key without a lock, so they must stay on one executor.
 */
#include "marl/ultrasound/generator.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "marl/base/profile/profile.h"
#include "marl/ultrasound/module_lookup.h"
#include "marl/ultrasound/share_code_format.h"

namespace marl::business::ultrasound {

namespace {
constexpr char kSendKey[] = "ultrasound.send.enable";
}  // namespace

Generator::Generator()
    : m_audio(base::module::ModuleManager::GetInstance()->TryGet<marl::audio::Audio>(true)),
      m_ultrasonicAlgorithm(
          base::module::ModuleManager::GetInstance()->TryGet<marl::ultrasonic_algorithm::UltrasonicAlgorithm>(true)),
      m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {}

void Generator::SetUltrasoundSendEnable(bool enable) {
  // The result decides only about the log line; playback below follows the argument even if
  // storing failed.
  if (base::profile::ProfileSet(kSendKey, enable)) {
    m_logger->Info("{} enable [{}] success", "SetUltrasoundSendEnable", enable);
  }
  if (enable) {
    // With no key set yet nothing plays, but the stored switch makes a later SetShareKey start the
    // sound.
    StartPlayUltrasound();
  } else {
    StopPlayUltrasound();
  }
}

bool Generator::GetUltrasoundSendEnable() {
  // Stays false when the profile holds no value.
  bool enable = false;
  base::profile::ProfileGet(kSendKey, enable);
  m_logger->Info("{} enable [{}]", "GetUltrasoundSendEnable", enable);
  return enable;
}

void Generator::StartPlayUltrasound() {
  const std::string key = m_shareDigitalKey;
  // Logs the length only, since the key itself must not appear in the log.
  m_logger->Info("StartPlayUltrasound key length:{}", key.size());
  if (m_playing || key.empty()) return;
  m_playing = true;
  auto algorithm = m_ultrasonicAlgorithm.lock();
  if (!algorithm) {
    m_ultrasonicAlgorithm = base::module::ModuleManager::GetInstance()
                                ->TryGet<marl::ultrasonic_algorithm::UltrasonicAlgorithm>(true);
    algorithm = m_ultrasonicAlgorithm.lock();
  }
  if (!algorithm) return;
  try {
    m_logger->Info("{} Encoder", "StartPlayUltrasound");
    const std::vector<short> samples = algorithm->Encoder(EncodeShareKey(key));
    // The track takes bytes, two for each 16-bit sample: 480 samples make 960 bytes, in the
    // machine's own byte order.
    std::vector<int8_t> data(samples.size() * sizeof(short));
    if (!data.empty()) std::memcpy(data.data(), samples.data(), data.size());  // no samples: null buffers
    m_logger->Info("StartUltrasoundTrack bytes:{}", data.size());
    m_logger->Info("{} StartUltrasoundTrack", "StartPlayUltrasound");
    // The data goes in before the track is started. Each lookup throws if the audio module is
    // missing, and the handler below turns that into a warning, so callers see no exception.
    LockOrLookUp(m_audio, "m_audio is null.", *m_logger)->SetUltrasoundData(data);
    LockOrLookUp(m_audio, "m_audio is null.", *m_logger)->StartUltrasoundTrack();
    m_logger->Info("{} StartUltrasoundTrack end", "StartPlayUltrasound");
  } catch (const base::exception::MarlException& e) {
    m_logger->Warn("StartPlayUltrasound catch exception[{},{}]", e.Code(), e.what());
  }
}

void Generator::StopPlayUltrasound() {
  // Makes a stop without a running track harmless, which RestartPlayUltrasound relies on when
  // nothing was playing.
  if (!m_playing) return;
  // Cleared before the lookup, which may throw, so that a failed stop does not block later starts.
  m_playing = false;
  LockOrLookUp(m_audio, "m_audio is null.", *m_logger)->StopUltrasoundTrack();
}

void Generator::RestartPlayUltrasound(const char* name) {
  m_logger->Info("{} ReStartPlayUltrasound ", name);
  // The stop has to come first: it clears m_playing, and with that still set the start would
  // return at once and leave the old sound playing.
  StopPlayUltrasound();
  StartPlayUltrasound();
  m_logger->Info("{} ReStartPlayUltrasound end", name);
}

void Generator::SetShareKey(const std::string& shareKey) {
  m_logger->Info("SetShareKey");
  // Stored even while sending is off, ready for the moment it is enabled. An empty key silences a
  // running track: the restart stops it, and the start then returns because there is nothing to
  // encode.
  m_shareDigitalKey = shareKey;
  if (GetUltrasoundSendEnable()) RestartPlayUltrasound("SetShareKey");
}

int Generator::SetUsndEncoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate) {
  m_logger->Info("{} txAmplitude:{}, uswDataRate:{}, framesize:{}, sampleRate:{} ", "SetUsndEncoderConfig", amplitude,
                 dataRate, frameSize, sampleRate);
  // Throws if the module is missing, in which case the current sound is left alone.
  LockOrLookUp(m_ultrasonicAlgorithm, "m_ultrasonicAlgorithm is null.", *m_logger)
      ->SetEncoderConfig(ToneConfig(amplitude, dataRate, frameSize, sampleRate));
  // The samples already playing were made with the earlier configuration, so they have to be
  // encoded again.
  if (GetUltrasoundSendEnable()) RestartPlayUltrasound("SetUsndEncoderConfig");
  return 0;
}

int Generator::SetUsndEncoderConfig(const UltrasonicConfig& config) {
  return SetUsndEncoderConfig(config.amplitude, config.dataRate, config.frameSize, config.sampleRate);
}

Generator::UltrasonicConfig Generator::GetUsndEncoderConfig() {
  const auto config =
      LockOrLookUp(m_ultrasonicAlgorithm, "m_ultrasonicAlgorithm is null.", *m_logger)->GetEncoderConfig();
  m_logger->Info("{} UsndEncoderConfig frequencyNumber:{},txAmplitude:{}, uswDataRate:{}, framesize:{}, sampleRate:{}",
                 "GetUsndEncoderConfig", config.frequencyNumber, config.amplitude, config.dataRate, config.frameSize,
                 config.sampleRate);
  return config;
}

}  // namespace marl::business::ultrasound
