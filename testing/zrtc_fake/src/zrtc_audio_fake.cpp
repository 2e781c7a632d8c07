#include "beamora/testing/zrtc_audio_fake.h"

#include <algorithm>

#include "zrtc/testing/audio_engine_factory.h"

namespace beamora::testing {
namespace {

std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return {};
  return {data, data + size};
}

int64_t Milli(double v) { return static_cast<int64_t>(v * 1000); }

}  // namespace

void FakeAudioEngine::SetSendStats(std::vector<zrtc::AudioSendStats> stats) {
  std::lock_guard lock(m_mutex);
  m_sendStats = std::move(stats);
}

void FakeAudioEngine::SetReceiveStats(std::vector<zrtc::AudioReceiveStats> stats) {
  std::lock_guard lock(m_mutex);
  m_receiveStats = std::move(stats);
}

void FakeAudioEngine::SetSpeakerLevels(std::vector<zrtc::SpeakerLevel> levels) {
  std::lock_guard lock(m_mutex);
  m_levels = std::move(levels);
}

void FakeAudioEngine::SetPlayout(const zrtc::AudioDataEx& frame) {
  std::lock_guard lock(m_mutex);
  m_playout = std::make_unique<zrtc::AudioDataEx>(frame);
}

std::vector<std::string> FakeAudioEngine::CallNames() const {
  std::vector<std::string> out;
  for (const auto& c : m_log.Calls()) out.push_back(c.name);
  return out;
}

std::vector<zrtc::AudioStreamConfig> FakeAudioEngine::StreamConfigs() const {
  std::lock_guard lock(m_mutex);
  return m_streams;
}

std::vector<zrtc::AudioChannelConfig> FakeAudioEngine::ChannelConfigs() const {
  std::lock_guard lock(m_mutex);
  return m_channels;
}

bool FakeAudioEngine::Destroyed() const {
  std::lock_guard lock(m_mutex);
  return m_destroyed;
}

bool FakeAudioEngine::Live() const { return !Destroyed(); }

void FakeAudioEngine::Release() {
  std::lock_guard lock(m_mutex);
  m_destroyed = true;
}

bool FakeAudioEngine::FireSendData(std::span<const uint8_t> packet, uint32_t channel) {
  if (!Live() || m_config.transport == nullptr) return false;
  return m_config.transport->SendData(packet.data(), static_cast<int32_t>(packet.size()), zrtc::PacketOptions{channel});
}

bool FakeAudioEngine::FireSendSignal(std::span<const uint8_t> packet, uint32_t channel) {
  if (!Live() || m_config.transport == nullptr) return false;
  return m_config.transport->SendSignal(packet.data(), static_cast<int32_t>(packet.size()), zrtc::PacketOptions{channel});
}

bool FakeAudioEngine::FireEvent(uint32_t id, int32_t value) {
  if (!Live() || m_config.eventSink == nullptr) return false;
  m_config.eventSink->OnEvent(id, 4, &value);
  return true;
}

bool FakeAudioEngine::FireRecordFrame(const zrtc::AudioRecordFrame& frame) {
  if (!Live() || m_config.frameSink == nullptr) return false;
  m_config.frameSink->OnRecordFrame(frame);
  return true;
}

bool FakeAudioEngine::FireAudioFrame(const zrtc::AudioDataEx& frame) {
  if (!Live() || m_config.frameSink == nullptr) return false;
  m_config.frameSink->OnAudioFrame(frame);
  return true;
}

bool FakeAudioEngine::FireCaptureFrame(const zrtc::AudioDataEx& frame) {
  if (!Live() || m_config.frameSink == nullptr) return false;
  m_config.frameSink->OnCaptureFrame(frame);
  return true;
}

int32_t FakeAudioEngine::Initialize() { return Record("Initialize", {}); }

int32_t FakeAudioEngine::SetStreamConfig(const zrtc::AudioStreamConfig& config) {
  {
    std::lock_guard lock(m_mutex);
    m_streams.push_back(config);
  }
  return Record("SetStreamConfig", {config.localSsrc, config.direction, config.dataType});
}

int32_t FakeAudioEngine::GetMaxDecoderNum() {
  return m_log.Record("GetMaxDecoderNum", {}, {}, 8);
}

int32_t FakeAudioEngine::CreateSender(const zrtc::AudioChannelConfig& config) {
  {
    std::lock_guard lock(m_mutex);
    m_channels.push_back(config);
  }
  return Record("CreateSender", {config.mediaKind, config.userId, config.ssrc, config.dataType});
}

int32_t FakeAudioEngine::CreateReceiver(const zrtc::AudioChannelConfig& config) {
  {
    std::lock_guard lock(m_mutex);
    m_channels.push_back(config);
  }
  return Record("CreateReceiver", {config.mediaKind, config.userId, config.ssrc, config.dataType});
}

int32_t FakeAudioEngine::SetReceiveOption(uint32_t ssrc, bool on) { return Record("SetReceiveOption", {ssrc, on}); }
int32_t FakeAudioEngine::HoldSender(uint32_t ssrc, bool hold) { return Record("HoldSender", {ssrc, hold}); }
int32_t FakeAudioEngine::DeleteSender(uint32_t ssrc) { return Record("DeleteSender", {ssrc}); }
int32_t FakeAudioEngine::DeleteReceiver(uint32_t ssrc) { return Record("DeleteReceiver", {ssrc}); }
int32_t FakeAudioEngine::DisableVad(uint32_t ssrc, bool disable) { return Record("DisableVad", {ssrc, disable}); }
int32_t FakeAudioEngine::SendTelephoneEvent(uint32_t ssrc, int32_t event, int32_t durationMs) {
  return Record("SendTelephoneEvent", {ssrc, event, durationMs});
}

int32_t FakeAudioEngine::PushFrame(const zrtc::AudioDataEx& frame, int32_t source) {
  const size_t n = static_cast<size_t>(std::max(0, std::min(frame.samplesPerChannel * frame.channels, 7680)));
  return Record("PushFrame", {frame.sampleRate, frame.channels, frame.samplesPerChannel, frame.dataType, source},
                Bytes(reinterpret_cast<const uint8_t*>(frame.data), n * sizeof(int16_t)));
}

int32_t FakeAudioEngine::PullPlayout(zrtc::AudioDataEx& frame) {
  {
    std::lock_guard lock(m_mutex);
    if (m_playout) frame = *m_playout;
  }
  return Record("PullPlayout", {frame.sampleRate, frame.channels, frame.samplesPerChannel});
}

int32_t FakeAudioEngine::GetSpeakerLevels(std::vector<zrtc::SpeakerLevel>& levels) {
  {
    std::lock_guard lock(m_mutex);
    levels = m_levels;
  }
  return Record("GetSpeakerLevels", {});
}

void FakeAudioEngine::SetRtpInputHook(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_rtpInputHook = std::move(hook);
}

int32_t FakeAudioEngine::InputRtp(uint32_t ssrc, const uint8_t* data, size_t size) {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    hook = m_rtpInputHook;
  }
  if (hook) hook();
  return Record("InputRtp", {ssrc, static_cast<int64_t>(size)}, Bytes(data, size));
}
int32_t FakeAudioEngine::InputRtcp(const uint8_t* data, size_t size) {
  return Record("InputRtcp", {static_cast<int64_t>(size)}, Bytes(data, size));
}

int32_t FakeAudioEngine::SetSendMute(bool mute) {
  {
    std::lock_guard lock(m_mutex);
    m_mute = mute;
  }
  return Record("SetSendMute", {mute});
}
bool FakeAudioEngine::GetSendMute() {
  Record("GetSendMute", {});
  std::lock_guard lock(m_mutex);
  return m_mute;
}
int32_t FakeAudioEngine::SetSpeakerVolume(int32_t volume) {
  {
    std::lock_guard lock(m_mutex);
    m_speakerVolume = volume;
  }
  return Record("SetSpeakerVolume", {volume});
}
int32_t FakeAudioEngine::GetSpeakerVolume() {
  Record("GetSpeakerVolume", {});
  std::lock_guard lock(m_mutex);
  return m_speakerVolume;
}
int32_t FakeAudioEngine::SetNoiseSuppression(int32_t level) {
  {
    std::lock_guard lock(m_mutex);
    m_noiseSuppression = level;
  }
  return Record("SetNoiseSuppression", {level});
}
int32_t FakeAudioEngine::GetNoiseSuppression() {
  Record("GetNoiseSuppression", {});
  std::lock_guard lock(m_mutex);
  return m_noiseSuppression;
}
int32_t FakeAudioEngine::SetEchoCancellation(int32_t level) {
  {
    std::lock_guard lock(m_mutex);
    m_echoCancellation = level;
  }
  return Record("SetEchoCancellation", {level});
}
int32_t FakeAudioEngine::GetEchoCancellation() {
  Record("GetEchoCancellation", {});
  std::lock_guard lock(m_mutex);
  return m_echoCancellation;
}
int32_t FakeAudioEngine::SetAgc(bool on) {
  {
    std::lock_guard lock(m_mutex);
    m_agc = on;
  }
  return Record("SetAgc", {on});
}
bool FakeAudioEngine::GetAgc() {
  Record("GetAgc", {});
  std::lock_guard lock(m_mutex);
  return m_agc;
}
int32_t FakeAudioEngine::SetBypass(bool bypass) { return Record("SetBypass", {bypass}); }
int32_t FakeAudioEngine::SetDirection(int32_t direction) { return Record("SetDirection", {direction}); }
int32_t FakeAudioEngine::SetShareAudio(bool on) { return Record("SetShareAudio", {on}); }
int32_t FakeAudioEngine::SetDump(bool on, const std::string& folder) {
  return Record("SetDump", {on}, std::vector<uint8_t>(folder.begin(), folder.end()));
}
int32_t FakeAudioEngine::OnDeviceRestarted(bool capture, bool playout) {
  return Record("OnDeviceRestarted", {capture, playout});
}
int32_t FakeAudioEngine::SetReceiverVolume(uint32_t ssrc, int32_t volume) {
  return Record("SetReceiverVolume", {ssrc, volume});
}
int32_t FakeAudioEngine::UpdateMicGainStatus(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  return Record("UpdateMicGainStatus", {a, b, c, d, e});
}
int32_t FakeAudioEngine::UpdateSpeakerVolume(double a, double b, double c, bool d) {
  return Record("UpdateSpeakerVolume", {Milli(a), Milli(b), Milli(c), d});  // doubles in thousandths
}
int32_t FakeAudioEngine::UpdateNetStatistic(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  return Record("UpdateNetStatistic", {a, b, c, d, e});
}
int32_t FakeAudioEngine::SetMediaCacheMs(uint32_t ssrc, int32_t ms) { return Record("SetMediaCacheMs", {ssrc, ms}); }
int32_t FakeAudioEngine::StartDeliveryStream(int32_t a, int32_t b) { return Record("StartDeliveryStream", {a, b}); }
int32_t FakeAudioEngine::StopDeliveryStream(int32_t a, int32_t b) { return Record("StopDeliveryStream", {a, b}); }
int32_t FakeAudioEngine::UpdateMediaTimeStamps(uint32_t ssrc, int64_t value) {
  return Record("UpdateMediaTimeStamps", {ssrc, value});
}
int32_t FakeAudioEngine::GetMediaTimeStamps(std::vector<zrtc::MediaTimeStamp>& stamps) {
  stamps.clear();
  return Record("GetMediaTimeStamps", {});
}
int32_t FakeAudioEngine::GetSendStats(std::vector<zrtc::AudioSendStats>& stats) {
  {
    std::lock_guard lock(m_mutex);
    stats = m_sendStats;
  }
  return Record("GetSendStats", {});
}
int32_t FakeAudioEngine::GetReceiveStats(std::vector<zrtc::AudioReceiveStats>& stats, int32_t scope) {
  {
    std::lock_guard lock(m_mutex);
    stats = m_receiveStats;
  }
  return Record("GetReceiveStats", {scope});
}

struct FakeAudioEngineFactory::State {
  mutable std::mutex mutex;
  bool fail = false;
  size_t calls = 0;
  std::vector<std::shared_ptr<FakeAudioEngine>> engines;
};

FakeAudioEngineFactory::FakeAudioEngineFactory() : m_state(std::make_shared<State>()) {
  std::weak_ptr<State> weak = m_state;
  zrtc::testing::SetAudioEngineFactory([weak](const zrtc::AudioEngineConfig& config) -> zrtc::IAudioEngine* {
    auto state = weak.lock();
    if (!state) return nullptr;
    std::lock_guard lock(state->mutex);
    ++state->calls;
    if (state->fail) return nullptr;
    state->engines.push_back(std::make_shared<FakeAudioEngine>(config));
    return state->engines.back().get();
  });
}

FakeAudioEngineFactory::~FakeAudioEngineFactory() { zrtc::testing::SetAudioEngineFactory({}); }

void FakeAudioEngineFactory::FailCreate(bool fail) {
  std::lock_guard lock(m_state->mutex);
  m_state->fail = fail;
}

std::vector<std::shared_ptr<FakeAudioEngine>> FakeAudioEngineFactory::Engines() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->engines;
}

std::shared_ptr<FakeAudioEngine> FakeAudioEngineFactory::Last() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->engines.empty() ? nullptr : m_state->engines.back();
}

size_t FakeAudioEngineFactory::CreateCalls() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->calls;
}

}  // namespace beamora::testing
