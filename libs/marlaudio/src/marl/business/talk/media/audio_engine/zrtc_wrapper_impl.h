#pragma once

// The audio engine over the outside RTC engine: one zrtc::IAudioEngine per
// talk, its configuration from the talk's stream description, the channel
// tables (stream factory ids to ssrcs), frames in and playout out, the DTMF
// tone generator, speaker tracking and the statistics records.
//
// The outside engine is held by an atomic shared handle: device and network
// threads work on their own copy while the logic executor releases, and the
// instance (with its Global count) goes when the last copy does.

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine.h"
#include "zrtc/audio_engine.h"
#include "zrtc/audio_utils.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio_engine {

// Engine events: AGC level (1000) and mute detection (1001).
class ZrtcEventSink : public zrtc::IEventSink {
 public:
  marl::base::threading::AsyncSignal<int> onAgcDB;
  marl::base::threading::AsyncSignal<int> onMuteDetection;

  void OnEvent(uint32_t eventId, int size, const void* data) override;
};

// Recorded frames and mixed PCM frames of the engine.
class ZrtcAudioFrameSink : public zrtc::IAudioFrameSink {
 public:
  marl::base::threading::Signal<void(const marl::audio::RecordDataInfo&)> onRecordData;
  marl::base::threading::Signal<void(const int16_t*, int, int)> onAudioFrameData;

  void OnRecordFrame(const zrtc::AudioRecordFrame& frame) override;
  void OnAudioFrame(const zrtc::AudioDataEx& frame) override;
  void OnCaptureFrame(const zrtc::AudioDataEx& frame) override;
};

// Packets the engine sends, with the engine channel (ssrc) they belong to.
class ZrtcExtTransport : public zrtc::IExtTransport {
 public:
  ZrtcExtTransport();
  marl::base::threading::Signal<void(int, const uint8_t*, int, DataType)> onPacket;

  bool SendData(const uint8_t* data, int32_t length) override;
  bool SendSignal(const uint8_t* data, int32_t length) override;
  bool SendData(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) override;
  bool SendSignal(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) override;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

class ZrtcWrapperImpl : public AudioEngine, public std::enable_shared_from_this<ZrtcWrapperImpl> {
 public:
  ZrtcWrapperImpl();
  ~ZrtcWrapperImpl() override;

  void Mute(bool mute) override;
  bool IsMute() override;
  void SetVolume(int volume, int kind) override;
  int GetVolume(int kind) override;
  void EnableVtuner(bool enable, int port) override;
  void EnableAns(int tns, int ansNb) override;
  std::pair<int, int> IsAnsEnabled() override;
  void EnableAec(marl::audio::EchoCancellation level) override;
  int IsAecEnabled() override;
  void EnableAgc(bool enable) override;
  int IsAgcEnabled() override;
  int GetRtpEnergy(const uint8_t* packet, int length) override;
  int GetRtpVad(const uint8_t* packet, int length) override;
  int GetMaxDecoderNum() override;
  void PlayTone(char tone, int durationMs) override;
  void StartEngineDump(const std::string& folder, bool unused) override;
  void StopEngineDump() override;
  void OnDeviceRestarted(bool capture, bool playout) override;
  void SetAudioBypass(int on) override;
  void GetPlayoutData(int channels, int sampleRate, int16_t* buffer, int size) override;
  void PutShareFrame(int channels, int sampleRate, const int16_t* samples, int bytes) override;
  void GetDtmfData(int channels, int sampleRate, int16_t* buffer) override;
  void PutMicFrame(int channels, int sampleRate, const int16_t* samples, int bytes) override;
  void PutSpkFrame(int channels, int sampleRate, const int16_t* samples, int bytes) override;
  void Reserved41() override {}
  void EnableShareAudio(bool enable) override;
  void SetSenderVad(int id, int onOff) override;
  void CreateSender(int id, const AudioSenderConfig& config) override;
  void HoldSender(int id, bool hold) override;
  void StopSender(int id) override;
  void SendDtmf(int /*id*/, int /*value*/) override {}
  marl::audio::Stats GetSendStatistics(int id) override;
  bool CreateReceiver(int id, const AudioReceiverConfig& config) override;
  void HoldReceiver(int /*id*/, bool /*hold*/) override {}
  void StopReceiver(int id) override;
  void ReceivePacket(int id, const uint8_t* data, int length, DataType type) override;
  marl::audio::Stats GetReceiveStatistics(int id) override;
  marl::audio::SendReportInfo GetSendReport(int id) override;
  marl::audio::RecvReportInfo GetRecvReport(int id) override;
  bool EngineInit() override;
  void SetEngineParam(const AudioEngineParam& param) override;
  void Reserved65() override {}
  std::pair<int, int> GetJitterBufferInfo(int id) override;
  void UpdateSpkVolume(double volume, double minimum, double maximum, bool mute) override;
  void SetReceiverVolume(int id, int volume) override;
  void UpdateMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status) override;
  void UpdateMediaTimeStamp(int id, int value) override;
  std::pair<int, int> GetMediaTimeStamp(int id, int a, int b) override;
  void UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& statistic) override;
  void UpdateSfuMediaCacheMs(int ms) override;
  void StartDeliveryStream(int a, int b) override;
  void StopDeliveryStream(int a, int b) override;
  void UpdateDirection(const marl::audio::MediaDirection& direction) override;
  void ReleaseEngine() override;

  // Largest 10 ms block the engine's frame holds.
  static constexpr int kMaxBlockSamples = 7680;

 private:
  std::shared_ptr<zrtc::IAudioEngine> Engine() const { return m_engine.load(); }
  int SenderSsrc(int id);
  int ReceiverSsrc(int id);
  void PushFrame(int channels, int sampleRate, const int16_t* samples, int source);
  void TrackSpeakers(zrtc::IAudioEngine& engine);
  void ConnectSignal();

  uint32_t m_maxDecoderNum = 0;
  uint32_t m_pullCount = 0;
  int m_talkId = -1;
  int m_localSsrc = -1;
  int m_engineMode = 0;
  marl::audio::AudioStreamInfo m_streamInfo;
  // The stream flag of the description (transportKind 1), read on device threads.
  std::atomic<bool> m_dataTypeFlag{false};
  marl::base::threading::SharedPtrCell<zrtc::IAudioEngine> m_engine;
  std::shared_ptr<ZrtcEventSink> m_eventSink;
  std::shared_ptr<ZrtcAudioFrameSink> m_frameSink;
  std::shared_ptr<ZrtcExtTransport> m_transport;
  std::shared_ptr<zrtc::IDtmfGenerator> m_toneGenerator;
  std::mutex m_senderMutex;
  std::mutex m_receiverMutex;
  std::vector<int> m_previousSpeakers;
  int m_emptyChecks = 0;
  std::map<int, int> m_senders;
  std::map<int, int> m_receivers;
  std::list<marl::base::threading::SignalConnection> m_connections;
  marl::base::log::LogThinning m_oversizeBlocks;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_engine
