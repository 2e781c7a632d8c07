/*
 * Listens for share codes in microphone sound and keeps the rooms they name. Init connects three
 * signals: microphone frames go straight to OnMicData on the capture thread, while decoded symbols
 * and microphone changes are posted to the logic executor. During a run, frames pass through
 * Decode into the algorithm, its symbols return through UsndDataCallBack, and a complete code ends
 * as an entry in m_detectInfo. The two threads share only atomics for state, run number and frame
 * shape; the pending samples and the resampler belong to the capture thread. Init must come before
 * a start, and a run must be stopped before the next one.
 */
#include "marl/ultrasound/detector.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasound/module_lookup.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"
#include "marl/ultrasound/share_code_format.h"

namespace marl::business::ultrasound {

namespace {

using base::exception::MarlException;
using base::module::ModuleManager;
using base::threading::Fiber;

constexpr char kRecvKey[] = "ultrasound.recv.enable";
constexpr char kConfirmKey[] = "ultrasound.confirm.enable";
constexpr char kDumpKey[] = "talk.ultrasound.detect_dump";
constexpr char kRecordUser[] = "ultrasound";
// The lowest microphone rate a run accepts: 44100 passes, 16000 does not.
constexpr int kMinimumRate = 44000;

[[noreturn]] void ThrowStateError() { throw MarlException("detect state error", base::result::kUnfinishedTask); }

}  // namespace

Detector::Detector()
    : m_device(ModuleManager::GetInstance()->TryGet<marl::audio_device::Device>(true)),
      m_audio(ModuleManager::GetInstance()->TryGet<marl::audio::Audio>(true)),
      m_ultrasonicAlgorithm(ModuleManager::GetInstance()->TryGet<marl::ultrasonic_algorithm::UltrasonicAlgorithm>(true)),
      m_protocol(std::make_shared<ProtocolDeal>()),
      m_dump(std::make_shared<DataDump>()),
      m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {}

// Defined here because the header only forward-declares PushResampler, and destroying the
// unique_ptr to it needs the complete type.
Detector::~Detector() = default;

std::shared_ptr<marl::audio::Audio> Detector::LockAudio() {
  return LockOrLookUp(m_audio, "m_audio is null.", *m_logger);
}

std::shared_ptr<marl::audio_device::Device> Detector::LockDevice() {
  return LockOrLookUp(m_device, "m_device is null.", *m_logger);
}

std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> Detector::LockAlgorithm() {
  // LockOrLookUp may replace the weak pointer it is given, and it cannot bind to an atomic. So it
  // works on a copy that is stored back afterwards, and the capture thread loads either the old
  // pointer or the new one. If the lookup throws, the stored pointer stays as it was.
  auto reference = m_ultrasonicAlgorithm.load();
  auto locked = LockOrLookUp(reference, "m_ultrasonicAlgorithm is null.", *m_logger);
  m_ultrasonicAlgorithm.store(reference);
  return locked;
}

void Detector::Init() {
  // Needs a Detector already owned by a shared_ptr, otherwise this throws std::bad_weak_ptr. That
  // is why the wiring cannot be done in the constructor.
  auto self = shared_from_this();
  // The handlers hold the detector weakly, because m_connections is its own member and a strong
  // capture could keep it alive through its own connections.
  std::weak_ptr<Detector> weak = self;
  m_connections.clear();  // one set per detector, however often Init runs
  auto audio = LockAudio();
  // Connected without an executor, so the handler runs on the thread that emits the frame.
  m_connections.emplace_back(audio->GetDataSignals().onMicData.Connect(
      [weak](int channels, int sampleRate, const std::vector<int16_t>& samples) {
        if (auto detector = weak.lock()) detector->OnMicData(channels, sampleRate, samples);
      }));
  auto algorithm = LockAlgorithm();
  // Posted to the logic executor because m_protocol and m_detectInfo, which the symbols lead to,
  // are guarded by no lock.
  m_connections.emplace_back(algorithm->GetSignals()->onFrequencyData.Connect(
      [weak](const std::vector<int>& data) {
        if (auto detector = weak.lock()) {
          detector->UsndDataCallBack(data.data(), static_cast<int>(data.size()));
        } else {
          base::log::LogManager::GetCommonLogger("talk.ultrasound")->Warn("Detector release, ignore onFrequencyData.");
        }
      },
      Fiber::GetLogicExecutor(), "UltrasonicAlgorithm.onFrequencyData"));
  m_connections.emplace_back(audio->GetSignals().onCurrentActualUsedMicrophoneChanged.Connect(
      [weak](const std::string& deviceId) {
        if (auto detector = weak.lock()) detector->OnCurrentUsedMicrophoneChanged(deviceId);
      },
      Fiber::GetLogicExecutor(), "UltrasonicAlgorithm.onCurrentUsedMicrophoneChanged"));
  // A frame of 480 samples at 48000 Hz lasts 10 ms. This runs last, and throws if the algorithm
  // module is missing.
  SetUsndDecoderConfig(0.15f, 15, 480, 48000);
}

void Detector::StartUltrasoundDetect() {
  m_logger->Info("{} m_detectState:{}", "StartUltrasoundDetect", m_detectState.load());
  // Waiting for a microphone counts as started too, so a start in either non-idle state throws and
  // the caller has to stop first.
  if (m_detectState.load() != kIdle) ThrowStateError();
  // Both modules before any state change: a missing one leaves the state 0.
  auto device = LockDevice();
  auto audio = LockAudio();
  int rate = device->GetCurrentMicSampleRate();
  if (rate < kMinimumRate) {
    bool found = false;
    // Takes the first microphone in list order that reaches the minimum, not the one with the
    // highest rate. With 16000, 44100 and 48000 listed, the 44100 one is chosen.
    for (const auto& microphone : device->GetMicrophones()) {
      const int candidate = device->GetMicSampleRate(microphone.deviceId);
      if (candidate >= kMinimumRate) {
        device->SetCurrentUsedMicrophone(microphone.deviceId);
        m_logger->Info("{} The device SampleRate:{} does not support ultrasonic detection, try new device SampleRate:{}",
                       "StartUltrasoundDetect", rate, candidate);
        rate = candidate;
        found = true;
        break;
      }
    }
    if (!found) {
      // This is a normal return, not an exception: nothing is recorded and no run number is used.
      // The non-idle state lets a later microphone change raise onRetryDetect.
      m_detectState.store(kWaitingForMicrophone);
      m_logger->Warn("{} There is no device support ultrasonic detection", "StartUltrasoundDetect");
      return;
    }
  }
  // Without a stored value the switch stays as the last start read it.
  bool dump = m_enableDump.load();
  base::profile::ProfileGet(kDumpKey, dump);
  m_enableDump.store(dump);
  // The two flags stop the dump and the shape warning after a first failure; clearing them gives
  // each run a fresh chance at both.
  m_dumpFailed.store(false);
  m_shapeWarned.store(false);
  // Raised before the state is set, so a frame that sees kDetecting also sees the new number and
  // Decode drops what the previous run left behind.
  m_run.fetch_add(1);
  m_detectState.store(kDetecting);  // after the dump switch: the capture thread reads the state first
  m_logger->Info("{} SampleRate:{} m_detectState:{} m_enableDump:{}", "StartUltrasoundDetect", rate,
                 m_detectState.load(), dump);
  // Started last, because OnMicData discards frames until the state is kDetecting.
  audio->StartAudioRecord(0, kRecordUser);
}

void Detector::StopUltrasoundDetect() {
  const int state = m_detectState.load();
  m_logger->Info("{} m_detectState:{}", "StopUltrasoundDetect", state);
  if (state == kIdle) ThrowStateError();
  // A detector still waiting for a microphone never started a recording, so it skips this block
  // and only returns to idle.
  if (state == kDetecting) {
    // Without the audio module the run still ends (so a later start works),
    // and the failure is thrown after it.
    std::shared_ptr<marl::audio::Audio> audio;
    std::exception_ptr missing;
    try {
      audio = LockAudio();
    } catch (const MarlException&) {
      missing = std::current_exception();
    }
    if (audio) audio->StopAudioRecord(0, kRecordUser);
    // Set before the dump is written, so that OnMicData turns new frames away from here on.
    m_detectState.store(kIdle);
    m_frameCount.store(0);
    // Drops symbols of a half-received code, which would otherwise be joined to those of the next
    // run.
    if (m_protocol) m_protocol->Clear();
    if (m_dump && m_enableDump.load()) {
      m_dump->Dump();
      m_dump->Clear();
    }
    // Rethrown only after the cleanup. It leaves before the finish signal below, so in this case
    // the caller gets the exception and no signal.
    if (missing) std::rethrow_exception(missing);
  }
  m_detectState.store(kIdle);
  signals.onUltrasoundDetectFinish(base::result::kSuccess, "detect finish");
}

void Detector::DetectTimerOut() {
  m_logger->Info("{} ", "DetectTimerOut");
  // Throws when the detector is already idle, so a timer firing after the run was stopped goes no
  // further than this line.
  StopUltrasoundDetect();
  if (m_shareDeviceInfo.empty()) {
    m_logger->Info("{}  ultrasoundDetectTimeOut", "DetectTimerOut");
    signals.onUltrasoundDetectFinish(900408, "detect time out");
  } else {
    m_logger->Info("{}  ultrasoundDetectFinish", "DetectTimerOut");
    signals.onUltrasoundDetectFinish(base::result::kSuccess, "detect finish");
  }
}

void Detector::OnMicData(int channels, int sampleRate, const std::vector<int16_t>& samples) noexcept {
  try {
    // Logs the first frame and then one in 200, about every two seconds with 10 ms frames. The
    // counter also runs outside detection and restarts at zero when a detecting run stops.
    if (m_frameCount.load() % 200 == 0) {
      m_logger->Info("{} channels:{} sampleRate:{} audioData size:{} ", "OnMicData", channels, sampleRate,
                     samples.size());
    }
    m_frameCount.fetch_add(1);
    if (m_detectState.load() != kDetecting) return;
    // A plain lock instead of LockAlgorithm, which could search the module manager, store a new
    // pointer and throw. Without the module the frame is dropped.
    auto algorithm = m_ultrasonicAlgorithm.load().lock();
    if (!algorithm) return;
    if (m_enableDump.load() && !m_dumpFailed.load()) {
      // The inner try keeps a failing dump from costing the frame its decoding. The flag then
      // turns off dumping until the next start.
      try {
        m_dump->AppendData(samples);
      } catch (...) {
        m_dumpFailed.store(true);
        m_logger->Warn("{} dump stopped for this run", "OnMicData");
      }
    }
    Decode(std::move(algorithm), channels, sampleRate, samples);
  } catch (...) {
    // Nothing escapes into the audio module's synchronous signal.
  }
}

void Detector::Decode(std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> algorithm, int channels,
                      int sampleRate, const std::vector<int16_t>& samples) {
  const int frameSize = m_frameSize.load();
  const int targetRate = m_sampleRate.load();
  // The cheap path, with no copy: 480 mono samples at 48000 Hz under the configuration sent by
  // Init.
  if (channels == 1 && sampleRate == targetRate && static_cast<int>(samples.size()) == frameSize) {
    algorithm->Decoder(samples);
    return;
  }
  const auto shapeError = [&] {
    // `exchange` returns the previous value, so only the first rejected frame of a run logs a
    // warning.
    if (!m_shapeWarned.exchange(true)) {
      m_logger->Warn("{} frames of channels:{} sampleRate:{} size:{} are not decoded", "OnMicData", channels,
                     sampleRate, samples.size());
    }
  };
  // Rules out a division by zero channels and a target block of zero samples, since 99 / 100 is 0.
  if (channels < 1 || frameSize < 1 || targetRate < 100) return shapeError();
  // The capture thread resets its own buffers when it notices a new run number.
  // StartUltrasoundDetect therefore never touches them, and they need no lock.
  const std::uint64_t run = m_run.load();
  if (run != m_pendingRun || !m_resampler) {
    // A run starts with no samples and no filter history of the one before.
    m_pending.clear();
    m_resampler = std::make_unique<webrtc::PushResampler<int16_t>>();
    m_pendingRun = run;
  }
  // Samples are interleaved by channel: 960 values in stereo make 480 frames. A trailing
  // incomplete frame is left out by the division.
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  std::vector<int16_t> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Summed as int because two loud samples, 32767 + 32767 = 65534, do not fit in int16_t. The
    // average always fits again: 100 and 201 give 150, the fraction being cut.
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
      sum += samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    }
    mono[i] = static_cast<int16_t>(sum / channels);
  }
  if (sampleRate != targetRate) {
    // 10 ms blocks (what the audio module delivers) go through the resampler.
    if (sampleRate < 100 || mono.size() != static_cast<std::size_t>(sampleRate / 100) ||
        m_resampler->InitializeIfNeeded(sampleRate, targetRate, 1) != 0) {
      return shapeError();
    }
    // Room for 10 ms at the target rate. A 44100 Hz block of 441 samples becomes up to 480 at
    // 48000 Hz.
    std::vector<int16_t> resampled(static_cast<std::size_t>(targetRate / 100));
    const int written = m_resampler->Resample(mono.data(), mono.size(), resampled.data(), resampled.size());
    if (written < 0) return shapeError();
    // Only the samples reported as written are kept, so unused zeros at the end do not reach the
    // decoder.
    resampled.resize(static_cast<std::size_t>(written));
    mono.swap(resampled);
  }
  // Blocks and decoder frames need not match in length. With a frame size of 1024, three blocks of
  // 480 give one decoder call and leave 416 samples pending for the next block.
  for (int16_t sample : mono) {
    m_pending.push_back(sample);
    if (static_cast<int>(m_pending.size()) == frameSize) {
      algorithm->Decoder(m_pending);
      m_pending.clear();
    }
  }
}

int Detector::UsndDataCallBack(const int* symbols, int count) {
  m_logger->Info("{} data_len:{}", "UsndDataCallBack", count);
  if (!m_protocol) return 0;
  const std::string code = m_protocol->DealData(symbols, count);
  // An empty string means these symbols yielded no code to pass on.
  if (!code.empty()) DealDetectInfo(code);
  return 0;
}

void Detector::DealDetectInfo(const std::string& code) {
  m_logger->Info("{} a code arrived", "DealDetectInfo");
  if (code.size() != kCodeLength) return;
  const DetectInfo info = ParseDetectInfo(code);
  // An early way out that saves queueing a task for a room already listed, as a code may be heard
  // repeatedly during a run.
  if (IsExistDetectInfo(info)) return;
  // The queued task must not keep a released detector alive; it locks this pointer and gives up if
  // that fails.
  std::weak_ptr<Detector> weak = weak_from_this();
  Fiber::Async(
      [weak, code] {
        auto self = weak.lock();
        if (!self) return;
        try {
          const DetectInfo parsed = self->ParseDetectInfo(code);
          self->m_logger->Info("{} ip:{}", "DealDetectInfo", parsed.ip);
          // Checked again because the list may have changed while the task was queued. If the same
          // code arrives twice before the first task runs, both pass the check above, and this one
          // drops the second.
          if (!self->IsExistDetectInfo(parsed)) {
            self->m_detectInfo.push_back(parsed);
            self->signals.onDetectInfoUpdate();
          }
        } catch (const MarlException& e) {
          self->m_logger->Warn("DealDetectInfo catch exception[{},{}]", e.Code(), e.what());
        }
      },
      Fiber::GetLogicExecutor(), "DealDetectInfo");
}

Detector::DetectInfo Detector::ParseDetectInfo(const std::string& code) {
  if (code.empty()) {
    m_logger->Warn("{} detectData is empty", "ParseDetectInfo");
    return {};
  }
  // The decoded address comes first and the raw code second. Both take part in the record, so
  // callers can still get at the code as heard.
  return {IPBase16Decode(code), code};
}

bool Detector::IsExistDetectInfo(const DetectInfo& info) {
  const bool exists = std::find(m_detectInfo.begin(), m_detectInfo.end(), info) != m_detectInfo.end();
  if (exists) m_logger->Info("{} exists, ip:{}", "IsExistDetectInfo", info.ip);
  return exists;
}

void Detector::OnCurrentUsedMicrophoneChanged(const std::string& deviceId) {
  m_logger->Info("{} deviceId:{} m_detectState:{}", "OnCurrentUsedMicrophoneChanged", deviceId, m_detectState.load());
  // Only asks the listeners to retry. Since a start is accepted from idle alone, whoever answers
  // has to stop the current run first.
  if (m_detectState.load() != kIdle) signals.onRetryDetect();
}

namespace {

void StoreSwitch(base::log::Logger& logger, const char* name, const char* key, bool enable) {
  logger.Info("{} enable [{}]", name, enable);
  // A store that fails is not reported to the caller; it shows only as a missing success line in
  // the log.
  if (base::profile::ProfileSet(key, enable)) logger.Info("{} enable [{}] success", name, enable);
}

bool ReadSwitch(base::log::Logger& logger, const char* name, const char* key, bool preset) {
  // The preset goes in first, so it is what remains when the profile holds no value for the key.
  bool value = preset;
  base::profile::ProfileGet(key, value);
  logger.Info("{} enable [{}]", name, value);
  return value;
}

}  // namespace

void Detector::SetUltrasoundRecvEnable(bool enable) {
  StoreSwitch(*m_logger, "SetUltrasoundRecvEnable", kRecvKey, enable);
}
void Detector::SetShareConfirmEnable(bool enable) { StoreSwitch(*m_logger, "SetShareConfirmEnable", kConfirmKey, enable); }
// Receiving counts as enabled until a value is stored, whereas the confirmation below counts as
// disabled.
bool Detector::GetUltrasoundRecvEnable() { return ReadSwitch(*m_logger, "GetUltrasoundRecvEnable", kRecvKey, true); }
bool Detector::GetShareConfirmEnable() { return ReadSwitch(*m_logger, "GetShareConfirmEnable", kConfirmKey, false); }

void Detector::ClearShareDeviceInfo() {
  m_shareDeviceInfo.clear();
  // Sent after the clearing, so a listener that reads the list back finds it empty. It is sent
  // even if the list was empty before.
  signals.onShareDeviceInfoUpdate();
}

void Detector::ClearDetectInfo() {
  m_detectInfo.clear();
  signals.onDetectInfoUpdate();
}

int Detector::SetUsndDecoderConfig(float amplitude, int dataRate, int frameSize, int sampleRate) {
  m_logger->Info("{} txAmplitude:{}, uswDataRate:{}, framesize:{}, sampleRate:{} ", "SetUsndDecoderConfig", amplitude,
                 dataRate, frameSize, sampleRate);
  // Throws if the module is missing, before the two stores below. The frame shape Decode works
  // with thus stays that of the last configuration sent.
  LockAlgorithm()->SetDecoderConfig(ToneConfig(amplitude, dataRate, frameSize, sampleRate));
  m_frameSize.store(frameSize);
  m_sampleRate.store(sampleRate);
  return 0;
}

int Detector::SetUsndDecoderConfig(const UltrasonicConfig& config) {
  return SetUsndDecoderConfig(config.amplitude, config.dataRate, config.frameSize, config.sampleRate);
}

Detector::UltrasonicConfig Detector::GetUsndDecoderConfig() {
  const auto config = LockAlgorithm()->GetDecoderConfig();
  m_logger->Info("{} frequencyNumber:{} amplitude:{} dataRate:{} frameSize:{} sampleRate:{}", "GetUsndDecoderConfig",
                 config.frequencyNumber, config.amplitude, config.dataRate, config.frameSize, config.sampleRate);
  return config;
}

}  // namespace marl::business::ultrasound
