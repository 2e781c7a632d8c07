#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_codec.h"
#include "audio_dump.h"
#include "audio_mixer.h"
#include "log.h"
#include "voice_processor.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"
#include "rtp/srtp_context.h"
#include "zrtc/audio_engine.h"

namespace zrtc {

// The engine: senders encode on the pushing thread and hand packets to the
// transport; receivers queue packets in a jitter buffer that the pulling
// thread decodes and mixes. One lock guards the state; callbacks run under
// it, so once DestroyInstance has taken it no callback is running or will run.
class AudioEngineImpl final : public IAudioEngine {
 public:
  explicit AudioEngineImpl(const AudioEngineConfig& config);
  ~AudioEngineImpl() override;

  int32_t Shutdown() override;

  int32_t Initialize() override;
  int32_t SetStreamConfig(const AudioStreamConfig& config) override;
  int32_t GetMaxDecoderNum() override { return 8; }
  int32_t CreateSender(const AudioChannelConfig& config) override;
  int32_t CreateReceiver(const AudioChannelConfig& config) override;
  int32_t SetReceiveOption(uint32_t ssrc, bool on) override;
  int32_t HoldSender(uint32_t ssrc, bool hold) override;
  int32_t DeleteSender(uint32_t ssrc) override;
  int32_t DeleteReceiver(uint32_t ssrc) override;
  int32_t DisableVad(uint32_t ssrc, bool disable) override;
  int32_t SendTelephoneEvent(uint32_t ssrc, int32_t event, int32_t durationMs) override;
  int32_t PushFrame(const AudioDataEx& frame, int32_t source) override;
  int32_t PullPlayout(AudioDataEx& frame) override;
  int32_t GetSpeakerLevels(std::vector<SpeakerLevel>& levels) override;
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
  int32_t UpdateMicGainStatus(int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t UpdateSpeakerVolume(double, double, double, bool) override { return 0; }
  int32_t UpdateNetStatistic(int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t SetMediaCacheMs(uint32_t ssrc, int32_t ms) override;
  int32_t StartDeliveryStream(int32_t, int32_t) override;
  int32_t StopDeliveryStream(int32_t, int32_t) override;
  int32_t UpdateMediaTimeStamps(uint32_t ssrc, int64_t value) override;
  int32_t GetMediaTimeStamps(std::vector<MediaTimeStamp>& stamps) override;
  int32_t GetSendStats(std::vector<AudioSendStats>& stats) override;
  int32_t GetReceiveStats(std::vector<AudioReceiveStats>& stats, int32_t scope) override;

  // True while one of this engine's callbacks runs on the calling thread.
  bool InCallback() const;
  // Packets and frames dropped of one kind: "srtp", "malformed", "unknown
  // payload type", "unknown receiver", "late or duplicate", "other
  // source", "jitter buffer full", "srtcp", "malformed rtcp", "share fifo
  // full", "reference fifo full", "dump".
  int64_t Dropped(const std::string& kind) const;

 private:
  struct Sender;
  struct Receiver;

  bool ApplyConfig(const AudioStreamConfig& config);
  void SendFrame(Sender& sender, const AudioDataEx& frame);
  // To the microphone's senders, with the next waiting shared frame mixed in
  // when `withShare`.
  void SendMicrophone(AudioDataEx& frame, std::optional<bool> speech, bool withShare);
  void ReleaseHeldMicrophone();
  struct OutPacket {
    int payloadType = 0;
    bool marker = false;
    int level = -1;       // the RFC 6464 element; -1 none
    bool voice = false;   // its V flag
    bool media = false;   // an encoded frame (recorded, counts as media)
    uint32_t advance = 0;  // timestamp step after this packet
    std::vector<uint8_t> payload;
  };
  void SendPacket(Sender& sender, const OutPacket& out);
  void SendEventStep(Sender& sender, int rtpClock);
  void Tick();
  void VoiceEvents(bool speech);
  void SendRtcp(uint32_t ssrc, std::vector<uint8_t>& packet);
  bool PullReceiver(Receiver& receiver, int16_t* out10ms);
  bool FillReceiver(Receiver& receiver, size_t samples);
  void ResetReceiver(Receiver& receiver, int64_t next);
  const AudioCodecSpec* ReceiveCodec(int payloadType) const;

  const AudioEngineConfig m_config;
  mutable std::recursive_mutex m_mutex;
  bool m_closed = false;
  bool m_configured = false;
  AudioStreamConfig m_stream;
  std::vector<AudioCodecSpec> m_receiveCodecs;
  std::optional<AudioCodecSpec> m_sendCodec;
  int m_telephoneEventPt = 101;
  std::shared_ptr<rtp::SrtpContext> m_sendSrtp;
  std::shared_ptr<rtp::SrtpContext> m_receiveSrtp;
  std::vector<std::unique_ptr<Sender>> m_senders;
  std::vector<std::unique_ptr<Receiver>> m_receivers;
  // Shared sound on a talk without a sender of its own goes out in the
  // microphone's frames. The two come from different devices' threads, whose
  // frames a loaded machine's scheduling puts blocks apart: shared frames
  // wait in the fifo, mixed in once three wait; a microphone frame whose
  // shared frame is late waits for it, at most kHeldMicrophoneFrames of them
  // (past that the shared sound has stopped or stalls, and they go out
  // without it).
  static constexpr size_t kShareFifoFrames = 10;
  static constexpr size_t kShareStartFrames = 3;
  static constexpr size_t kHeldMicrophoneFrames = 5;
  std::vector<AudioDataEx> m_shareFifo;
  struct HeldMicrophone {
    AudioDataEx frame;
    std::optional<bool> speech;
  };
  std::deque<HeldMicrophone> m_heldMicrophone;
  // Shared sound into the microphone's format: one filter state across
  // blocks, so that no block starts afresh.
  webrtc::PushResampler<int16_t> m_shareMixResampler;
  std::vector<int16_t> m_shareMixWork;
  bool m_shareDraining = false;  // mixing: three have waited since it last ran out
  bool m_mute = false;
  int m_speakerVolume = 100;
  int m_noiseSuppression = 0;
  int m_echoCancellation = 0;
  bool m_agc = false;
  bool m_bypass = false;
  bool m_shareAudio = false;
  int m_direction = 3;
  int m_mediaCacheMs = 0;
  bool m_warnedDelivery = false;
  DropCounts m_drops;
  AudioMixer m_mixer;
  std::vector<AudioMixer::Input> m_mixInputs;
  std::string m_cname;
  VoiceProcessor m_processor;
  AudioDump m_dump;
  std::optional<bool> m_frameSpeech;  // VAD of the frame being pushed, when processed
  std::deque<bool> m_mutedSpeech;
  bool m_mutedEventSent = false;
  std::chrono::steady_clock::time_point m_lastMutedEvent;
  std::chrono::steady_clock::time_point m_lastAgcEvent;
  // The last SR of each source: its NTP middle bits and when it came.
  std::map<uint32_t, std::pair<uint32_t, std::chrono::steady_clock::time_point>> m_lastSr;
  std::chrono::steady_clock::time_point m_nextRtcp;
  bool m_warnedSendClear = false;
  bool m_warnedReceiveClear = false;
};

}  // namespace zrtc
