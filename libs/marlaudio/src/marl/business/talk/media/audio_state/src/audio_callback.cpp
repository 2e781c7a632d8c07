#include "marl/business/talk/media/audio_state/src/audio_callback.h"

#include <algorithm>
#include <cstring>

#include "marl/base/module/module_manager.h"
#include "marl/business/talk/media/audio_state/src/remix_resample.h"

namespace marl::business::talk::media::audio_state {

namespace {

constexpr size_t kMax = marl::AudioFrame::kMaxDataSizeSamples;

std::atomic<uint64_t> g_micCalls{0};
std::atomic<uint64_t> g_speakerCalls{0};

void CountCall(std::atomic<uint64_t>& counter, marl::base::log::Logger& logger, const char* text) {
  const uint64_t count = ++counter;
  if (count % 1000 == 0) {
    logger.Info(fmt::runtime(text), count);
    counter = 0;
  }
}

std::shared_ptr<data_dump::DataDumpWrapper> FindDump() {
  try {
    return marl::base::module::ModuleManager::GetInstance()->TryGet<data_dump::DataDumpWrapper>().lock();
  } catch (...) {
    return nullptr;
  }
}

void Dump(const std::shared_ptr<data_dump::DataDumpWrapper>& dump, const int16_t* samples, size_t count,
          const char* name, uint32_t rate, size_t channels) {
  if (!dump) return;
  data_dump::DumpDataParam param;
  param.name = name;
  param.sampleRate = rate;
  param.channels = static_cast<int64_t>(channels);
  dump->WriteData(samples, count, data_dump::kAudioData, param);
}

}  // namespace

AudioCallBack::AudioCallBack(std::shared_ptr<AudioPlayoutMixer> mixer, std::shared_ptr<AudioRefSource> refSource)
    : m_mixer(std::move(mixer)),
      m_refSource(std::move(refSource)),
      m_dump(FindDump()),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_frame")) {}

int AudioCallBack::BoundRate(uint32_t rate) {
  return rate == 24000 || rate > 48000 ? 48000 : static_cast<int>(rate);
}

size_t AudioCallBack::BoundChannels(size_t channels) { return channels >= 5 ? 1 : channels; }

void AudioCallBack::SetSingleChannelMode(bool single) {
  m_logger->Info("audio callback set single channel mode = [{}]", single);
  m_singleChannel = single;
}

void AudioCallBack::MuteSpk(bool mute) {
  m_logger->Info("audio callback mute spk = [{}]", mute);
  m_speakerMute = mute;
}

void AudioCallBack::MuteMic(bool mute) {
  m_logger->Info("audio callback mute mic = [{}]", mute);
  m_micMute = mute;
}

int AudioCallBack::GetMicLevel() {
  std::lock_guard<std::mutex> lock(m_captureMutex);
  return LevelOf(m_lastCaptured.data(), m_lastCaptured.samples());
}

int AudioCallBack::GetSpeakerLevel() {
  std::lock_guard<std::mutex> lock(m_playoutMutex);
  return LevelOf(m_lastPlayed.data(), m_lastPlayed.samples());
}

void AudioCallBack::CaptureTap(const admwrap::AdmFrame& frame) {
  const uint32_t tapRate = m_tapRate.load();
  if (tapRate < 100 || tapRate > 768000) return;
  auto tap = std::make_unique<marl::AudioFrame>();
  tap->sample_rate_hz_ = static_cast<int>(tapRate);
  tap->samples_per_channel_ = tapRate / 100;
  tap->num_channels_ = 1;
  const size_t perChannel = std::min<size_t>(frame.samplesPerChannel, frame.sampleRate / 100);
  RemixAndResample(frame.data, perChannel, frame.channels, static_cast<int>(frame.sampleRate), &m_tapResampler,
                   tap.get());
  captureTap(1, static_cast<int>(tapRate), tap->data());
}

int32_t AudioCallBack::OnRecordedFrame(const admwrap::AdmFrame& frame) {
  CountCall(g_micCalls, *m_logger, "audio mic data callback count = [{}]");
  const size_t deviceSamples = frame.samplesPerChannel * frame.channels;
  Dump(m_dump, frame.data, deviceSamples, "mic_quality", frame.sampleRate, frame.channels);
  const int rate = BoundRate(frame.sampleRate);
  const size_t channels = BoundChannels(frame.channels);
  const size_t perChannel =
      frame.sampleRate == 0 ? 0 : static_cast<size_t>(rate) * frame.samplesPerChannel / frame.sampleRate;
  // A block beyond a frame's capacity would be written past its samples; no rate, no conversion.
  if (frame.data == nullptr || frame.sampleRate == 0 || channels == 0 || deviceSamples > kMax ||
      perChannel * channels > kMax) {
    auto noted = m_refusedBlocks.Note();
    if (noted.log) m_logger->Warn("audio block of {} samples dropped", std::max(deviceSamples, perChannel * channels));
    return 0;
  }
  if (m_tapEnabled.load()) CaptureTap(frame);

  auto captured = std::make_unique<marl::AudioFrame>();
  captured->sample_rate_hz_ = rate;
  captured->samples_per_channel_ = perChannel;
  captured->num_channels_ = channels;
  RemixAndResample(frame.data, frame.samplesPerChannel, frame.channels, static_cast<int>(frame.sampleRate),
                   &m_captureResampler, captured.get());
  if (m_micMute.load()) captured->Mute();
  {
    std::lock_guard<std::mutex> lock(m_captureMutex);
    m_lastCaptured.CopyFrom(*captured);
  }
  try {
    m_micFanout.DeliverFrame(captured);
  } catch (const std::exception& e) {
    m_logger->Warn("record error: [{}]", e.what());
  }
  return 0;
}

int32_t AudioCallBack::OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t* elapsedMs,
                                        int64_t* ntpMs) {
  CountCall(g_speakerCalls, *m_logger, "audio spk data callback count = [{}]");
  if (written != nullptr) *written = 0;
  const size_t room = frame.samplesPerChannel * frame.channels;
  if (frame.data == nullptr) return 0;
  if (frame.sampleRate == 0 || frame.channels == 0 || room > kMax) {
    // Silence, nothing written: no rate to convert, or more than a frame can hold.
    if (room <= kMax) std::memset(frame.data, 0, sizeof(int16_t) * room);
    return 0;
  }
  try {
    m_mixer->SetFormat(BoundRate(frame.sampleRate), static_cast<int>(BoundChannels(frame.channels)));
    m_mixer->GetFrame(&m_playoutFrame);
    if (elapsedMs != nullptr) *elapsedMs = m_playoutFrame.elapsed_time_ms_;
    if (ntpMs != nullptr) *ntpMs = m_playoutFrame.ntp_time_ms_;
    if (m_refSource) m_refSource->OnPlayoutFrame(m_playoutFrame);
    playedFrame(static_cast<int>(m_playoutFrame.num_channels_), m_playoutFrame.sample_rate_hz_, m_playoutFrame.data());
  } catch (const std::exception& e) {
    m_logger->Warn("playout error: [{}]", e.what());
  }
  if (m_speakerMute.load()) m_playoutFrame.Mute();

  const size_t tenMs = std::min<size_t>(frame.sampleRate / 100, frame.samplesPerChannel);
  size_t count = 0;
  if (frame.channels == m_playoutFrame.num_channels_) {
    int produced = -1;
    if (m_playoutResampler.InitializeIfNeeded(m_playoutFrame.sample_rate_hz_, static_cast<int>(frame.sampleRate),
                                              frame.channels) == 0) {
      produced = m_playoutResampler.Resample(m_playoutFrame.data(), m_playoutFrame.samples(), frame.data,
                                             tenMs * frame.channels);
    }
    if (produced < 0) {
      std::memset(frame.data, 0, sizeof(int16_t) * room);
    } else {
      count = static_cast<size_t>(produced);
    }
  } else {
    RemixAndResample(m_playoutFrame.data(), m_playoutFrame.samples_per_channel_, m_playoutFrame.num_channels_,
                     m_playoutFrame.sample_rate_hz_, &m_playoutResampler, frame.data,
                     static_cast<int>(frame.sampleRate), frame.channels, tenMs, &count);
  }
  if (written != nullptr) *written = count;
  if (m_singleChannel.load() && frame.channels >= 2) {
    for (size_t i = 0; i < frame.samplesPerChannel; ++i) frame.data[i * frame.channels + frame.channels - 1] = 0;
  }
  Dump(m_dump, frame.data, room, "speaker_quality", frame.sampleRate, frame.channels);
  std::lock_guard<std::mutex> lock(m_playoutMutex);
  m_lastPlayed.CopyFrom(m_playoutFrame);
  if (m_scorer) {
    m_scorer->CalculateMos(m_playoutFrame.data(), static_cast<int>(m_playoutFrame.num_channels_),
                           m_playoutFrame.sample_rate_hz_);
  }
  return 0;
}

void AudioCallBack::SetScorer(std::shared_ptr<CorvaneNisqa> scorer) {
  std::lock_guard<std::mutex> lock(m_playoutMutex);
  m_scorer = std::move(scorer);
}

std::shared_ptr<CorvaneNisqa> AudioCallBack::Scorer() {
  std::lock_guard<std::mutex> lock(m_playoutMutex);
  return m_scorer;
}

}  // namespace marl::business::talk::media::audio_state
