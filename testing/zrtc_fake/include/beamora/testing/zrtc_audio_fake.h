#pragma once

// A scripted stand-in for zrtc::IAudioEngine. It records every call with its
// arguments and answers what the test scripted; the test fires the engine's
// callbacks (transport, events, frames) itself, on whichever thread it calls
// the Fire* methods from (FakeVideoEngine::RunOnThread gives a fresh one).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/testing/zrtc_video_fake.h"
#include "zrtc/audio_engine.h"

namespace beamora::testing {

class FakeAudioEngine final : public zrtc::IAudioEngine {
 public:
  explicit FakeAudioEngine(const zrtc::AudioEngineConfig& config) : m_config(config) {}

  const zrtc::AudioEngineConfig& Config() const { return m_config; }

  // Scripting. Every int-returning operation answers 0 unless set here (by
  // operation name, e.g. "CreateSender"); the getters answer what was set
  // through their setters.
  void SetResult(std::string_view operation, int32_t result) { m_log.SetResult(operation, result); }
  void SetSendStats(std::vector<zrtc::AudioSendStats> stats);
  void SetReceiveStats(std::vector<zrtc::AudioReceiveStats> stats);
  void SetSpeakerLevels(std::vector<zrtc::SpeakerLevel> levels);
  // The frame PullPlayout writes (its format must match the caller's).
  void SetPlayout(const zrtc::AudioDataEx& frame);
  // Runs on the caller's thread at the start of every InputRtp (a slow or
  // blocked engine input); empty: none.
  void SetRtpInputHook(std::function<void()> hook);

  std::vector<ZrtcCall> Calls() const { return m_log.Calls(); }
  std::vector<ZrtcCall> CallsNamed(std::string_view name) const { return m_log.CallsNamed(name); }
  size_t CountOf(std::string_view name) const { return m_log.CountOf(name); }
  std::vector<std::string> CallNames() const;
  std::vector<zrtc::AudioStreamConfig> StreamConfigs() const;
  std::vector<zrtc::AudioChannelConfig> ChannelConfigs() const;  // senders and receivers, in order
  // True once DestroyInstance reached this engine.
  bool Destroyed() const;

  // Callbacks into the configuration's objects, on the calling thread; false
  // without the object or once destroyed (as the real engine).
  bool FireSendData(std::span<const uint8_t> packet, uint32_t channel);
  bool FireSendSignal(std::span<const uint8_t> packet, uint32_t channel);
  bool FireEvent(uint32_t id, int32_t value);
  bool FireRecordFrame(const zrtc::AudioRecordFrame& frame);
  bool FireAudioFrame(const zrtc::AudioDataEx& frame);
  bool FireCaptureFrame(const zrtc::AudioDataEx& frame);

  int32_t Initialize() override;
  int32_t SetStreamConfig(const zrtc::AudioStreamConfig& config) override;
  int32_t GetMaxDecoderNum() override;
  int32_t CreateSender(const zrtc::AudioChannelConfig& config) override;
  int32_t CreateReceiver(const zrtc::AudioChannelConfig& config) override;
  int32_t SetReceiveOption(uint32_t ssrc, bool on) override;
  int32_t HoldSender(uint32_t ssrc, bool hold) override;
  int32_t DeleteSender(uint32_t ssrc) override;
  int32_t DeleteReceiver(uint32_t ssrc) override;
  int32_t DisableVad(uint32_t ssrc, bool disable) override;
  int32_t SendTelephoneEvent(uint32_t ssrc, int32_t event, int32_t durationMs) override;
  int32_t PushFrame(const zrtc::AudioDataEx& frame, int32_t source) override;
  int32_t PullPlayout(zrtc::AudioDataEx& frame) override;
  int32_t GetSpeakerLevels(std::vector<zrtc::SpeakerLevel>& levels) override;
  int32_t InputRtp(uint32_t ssrc, const uint8_t* data, size_t size) override;
  int32_t InputRtcp(const uint8_t* data, size_t size) override;
  int32_t SetSendMute(bool mute) override;
  bool GetSendMute() override;
  int32_t SetSpeakerVolume(int32_t volume) override;
  int32_t GetSpeakerVolume() override;
  int32_t SetNoiseSuppression(int32_t level) override;
  int32_t GetNoiseSuppression() override;
  int32_t SetEchoCancellation(int32_t level) override;
  int32_t GetEchoCancellation() override;
  int32_t SetAgc(bool on) override;
  bool GetAgc() override;
  int32_t SetBypass(bool bypass) override;
  int32_t SetDirection(int32_t direction) override;
  int32_t SetShareAudio(bool on) override;
  int32_t SetDump(bool on, const std::string& folder) override;
  int32_t OnDeviceRestarted(bool capture, bool playout) override;
  int32_t SetReceiverVolume(uint32_t ssrc, int32_t volume) override;
  int32_t UpdateMicGainStatus(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
  int32_t UpdateSpeakerVolume(double a, double b, double c, bool d) override;
  int32_t UpdateNetStatistic(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
  int32_t SetMediaCacheMs(uint32_t ssrc, int32_t ms) override;
  int32_t StartDeliveryStream(int32_t a, int32_t b) override;
  int32_t StopDeliveryStream(int32_t a, int32_t b) override;
  int32_t UpdateMediaTimeStamps(uint32_t ssrc, int64_t value) override;
  int32_t GetMediaTimeStamps(std::vector<zrtc::MediaTimeStamp>& stamps) override;
  int32_t GetSendStats(std::vector<zrtc::AudioSendStats>& stats) override;
  int32_t GetReceiveStats(std::vector<zrtc::AudioReceiveStats>& stats, int32_t scope) override;

 protected:
  // DestroyInstance marks the engine; the factory still holds it.
  void Release() override;

 private:
  int32_t Record(std::string name, std::vector<int64_t> args, std::vector<uint8_t> bytes = {}) {
    return m_log.Record(std::move(name), std::move(args), std::move(bytes));
  }
  bool Live() const;

  const zrtc::AudioEngineConfig m_config;
  ZrtcCallLog m_log;
  mutable std::mutex m_mutex;
  std::vector<zrtc::AudioStreamConfig> m_streams;
  std::vector<zrtc::AudioChannelConfig> m_channels;
  std::vector<zrtc::AudioSendStats> m_sendStats;
  std::vector<zrtc::AudioReceiveStats> m_receiveStats;
  std::vector<zrtc::SpeakerLevel> m_levels;
  std::unique_ptr<zrtc::AudioDataEx> m_playout;
  std::function<void()> m_rtpInputHook;
  bool m_mute = false;
  int32_t m_speakerVolume = 100;
  int32_t m_noiseSuppression = 0;
  int32_t m_echoCancellation = 0;
  bool m_agc = false;
  bool m_destroyed = false;
};

// Installs itself as the audio engine factory for its lifetime: every
// zrtc::IAudioEngine::CreateInstance then makes a FakeAudioEngine (or fails
// while FailCreate is set). The engines stay readable after DestroyInstance
// (the factory keeps them; DestroyInstance only marks them). One at a time.
class FakeAudioEngineFactory {
 public:
  FakeAudioEngineFactory();
  ~FakeAudioEngineFactory();
  FakeAudioEngineFactory(const FakeAudioEngineFactory&) = delete;
  FakeAudioEngineFactory& operator=(const FakeAudioEngineFactory&) = delete;

  void FailCreate(bool fail);
  std::vector<std::shared_ptr<FakeAudioEngine>> Engines() const;
  std::shared_ptr<FakeAudioEngine> Last() const;
  size_t CreateCalls() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace beamora::testing
