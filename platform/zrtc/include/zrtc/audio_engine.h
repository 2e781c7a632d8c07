#pragma once

// The audio engine's surface: configuration, frames, statistics, callbacks
// and the engine interface. The transport, the event sink, Codec and
// ChannelKeys are the ones the video engine uses. Every int result is 0 when
// done and non-zero when refused, getters aside.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zrtc/video_engine.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

// Codec entry parameter keys of the audio codecs (Codec::params).
inline constexpr const char* kBitrate = "bitrate";  // bit/s
inline constexpr const char* kPTime = "ptime";      // packet time, ms

// The RFC 6464 client-to-mixer level element, written with id 1.
inline constexpr const char* kAudioLevelExtensionUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// Audio event ids of IEventSink::OnEvent; each carries one int32.
inline constexpr uint32_t kEventAgcLevel = 1000;      // dB correction
inline constexpr uint32_t kEventMutedSpeech = 1001;   // 1
inline constexpr uint32_t kEventAudioBroken = 1003;   // receiver ssrc
inline constexpr uint32_t kEventAudioResumed = 1004;  // receiver ssrc

// PushFrame sources.
inline constexpr int kSourceMicrophone = 0;
inline constexpr int kSourceSpeakerReference = 1;
inline constexpr int kSourceShare = 2;

// 10 ms of interleaved 16-bit samples: rates 8000, 16000, 32000, 44100 and
// 48000, 1 or 2 channels, samplesPerChannel = sampleRate / 100.
struct AudioDataEx {
  int32_t sampleRate = 48000;
  int32_t channels = 1;
  int32_t samplesPerChannel = 480;
  int32_t dataType = 0;  // 1: not speech (no voice processing)
  int64_t timestamp = 0;
  int16_t data[7680] = {};
};

struct SpeakerLevel {
  int32_t id = 0;     // the receiver's user id
  int32_t level = 0;  // RMS since the last query, 0..32768
};

struct MediaTimeStamp {
  uint32_t ssrc = 0;
  int64_t first = 0;   // last played RTP timestamp
  int64_t second = 0;  // the value UpdateMediaTimeStamps stored
};

struct AudioStreamConfig {
  uint32_t localSsrc = 0;
  int32_t direction = 3;  // 0 none, 1 send, 2 receive, 3 both
  int32_t dataType = 0;
  ChannelKeys send;
  ChannelKeys receive;
  std::map<std::string, std::string> params;  // kKeepalive*, kBrokenTimeout
  std::vector<Codec> remoteCodecs;
  std::vector<Codec> localCodecs;
};

struct AudioChannelConfig {
  int32_t mediaKind = 0;  // 0 main, 1 share, 2 other
  int32_t userId = 0;
  uint32_t ssrc = 0;
  int32_t dataType = 0;
};

struct AudioSendStats {
  uint32_t ssrc = 0;
  std::string codecName;
  int32_t bitrate = 0;  // bit/s
  int64_t packets = 0;
  int64_t bytes = 0;
  float lossFraction = 0;  // 0..1, from the peer's report
  int32_t cumulativeLost = 0;
  int32_t jitterMs = 0;
  int32_t rttMs = 0;
  int32_t audioEnergy = 0;   // 0..32768
  int32_t audioQuality = 0;  // % of blocks encoded in time
};

struct AudioReceiveStats {
  uint32_t ssrc = 0;
  std::string codecName;
  int32_t bitrate = 0;
  int64_t packets = 0;
  int64_t bytes = 0;
  float lossFraction = 0;
  int32_t userId = 0;
  int64_t cngPackets = 0;
  int32_t lostPkts = 0;  // this interval
  int32_t lossRate = 0;  // this interval, 1/10000
  int64_t lostPktsTotal = 0;
  int32_t lossRateTotal = 0;  // 1/10000
  int32_t jitterMs = 0;
  int32_t audioEnergy = 0;
  int32_t audioQuality = 0;  // % of blocks from packets
  int64_t accelerateCount = 0;
  int32_t accelerateRate = 0;  // %
  int64_t expandCount = 0;
  int32_t expandRate = 0;  // %
  int32_t plcRate = 0;     // %
  int64_t freezeTimeMs = 0;
  int64_t freezeCount = 0;
  int32_t frozenRate = 0;  // %
  int32_t jibDelayCurMs = 0;
  int32_t jibDelayMaxMs = 0;
  int64_t fecRecovered = 0;
  bool receiveOption = true;
};

// One encoded frame sent or one payload decoded.
struct AudioRecordFrame {
  int32_t payloadType = 0;
  uint32_t ssrc = 0;
  uint32_t rtpTimestamp = 0;
  uint16_t sequence = 0;
  int32_t sampleRate = 0;
  int32_t direction = 0;  // 0 sent, 1 received
  const uint8_t* data = nullptr;
  int32_t size = 0;
};

class IAudioFrameSink {
 public:
  virtual void OnRecordFrame(const AudioRecordFrame& frame) = 0;
  virtual void OnAudioFrame(const AudioDataEx& frame) = 0;    // each mixed playout frame
  virtual void OnCaptureFrame(const AudioDataEx& frame) = 0;  // each processed microphone frame
  virtual ~IAudioFrameSink() = default;
};

struct AudioEngineConfig {
  int32_t mode = 1;  // 1: frames dropped until SetStreamConfig; 0: Opus/125 until then
  std::string groupName;  // labels log lines
  IEventSink* eventSink = nullptr;
  IExtTransport* transport = nullptr;
  IAudioFrameSink* frameSink = nullptr;
};

class ZRTC_EXPORT IAudioEngine {
 public:
  // Leaves *engine null on failure (no Global count, no transport). The
  // engine holds a Global count until DestroyInstance, after which no
  // callback runs.
  static int32_t CreateInstance(IAudioEngine** engine, const AudioEngineConfig& config);
  static int32_t DestroyInstance(IAudioEngine* engine);

  virtual int32_t Initialize() = 0;
  virtual int32_t SetStreamConfig(const AudioStreamConfig& config) = 0;
  virtual int32_t GetMaxDecoderNum() = 0;

  virtual int32_t CreateSender(const AudioChannelConfig& config) = 0;
  virtual int32_t CreateReceiver(const AudioChannelConfig& config) = 0;
  virtual int32_t SetReceiveOption(uint32_t ssrc, bool on) = 0;
  virtual int32_t HoldSender(uint32_t ssrc, bool hold) = 0;
  virtual int32_t DeleteSender(uint32_t ssrc) = 0;
  virtual int32_t DeleteReceiver(uint32_t ssrc) = 0;
  virtual int32_t DisableVad(uint32_t ssrc, bool disable) = 0;
  virtual int32_t SendTelephoneEvent(uint32_t ssrc, int32_t event, int32_t durationMs) = 0;

  virtual int32_t PushFrame(const AudioDataEx& frame, int32_t source) = 0;
  virtual int32_t PullPlayout(AudioDataEx& frame) = 0;
  virtual int32_t GetSpeakerLevels(std::vector<SpeakerLevel>& levels) = 0;

  virtual int32_t InputRtp(uint32_t ssrc, const uint8_t* data, size_t size) = 0;
  virtual int32_t InputRtcp(const uint8_t* data, size_t size) = 0;

  virtual int32_t SetSendMute(bool mute) = 0;
  virtual bool GetSendMute() = 0;
  virtual int32_t SetSpeakerVolume(int32_t volume) = 0;  // 0..100
  virtual int32_t GetSpeakerVolume() = 0;
  virtual int32_t SetNoiseSuppression(int32_t level) = 0;
  virtual int32_t GetNoiseSuppression() = 0;
  virtual int32_t SetEchoCancellation(int32_t level) = 0;
  virtual int32_t GetEchoCancellation() = 0;
  virtual int32_t SetAgc(bool on) = 0;
  virtual bool GetAgc() = 0;
  virtual int32_t SetBypass(bool bypass) = 0;
  virtual int32_t SetDirection(int32_t direction) = 0;  // 0..3
  virtual int32_t SetShareAudio(bool on) = 0;
  virtual int32_t SetDump(bool on, const std::string& folder) = 0;
  virtual int32_t OnDeviceRestarted(bool capture, bool playout) = 0;
  virtual int32_t SetReceiverVolume(uint32_t ssrc, int32_t volume) = 0;  // 0..100
  virtual int32_t UpdateMicGainStatus(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) = 0;
  virtual int32_t UpdateSpeakerVolume(double a, double b, double c, bool d) = 0;
  virtual int32_t UpdateNetStatistic(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) = 0;
  virtual int32_t SetMediaCacheMs(uint32_t ssrc, int32_t ms) = 0;  // ssrc 0: all receivers
  virtual int32_t StartDeliveryStream(int32_t a, int32_t b) = 0;
  virtual int32_t StopDeliveryStream(int32_t a, int32_t b) = 0;
  virtual int32_t UpdateMediaTimeStamps(uint32_t ssrc, int64_t value) = 0;
  virtual int32_t GetMediaTimeStamps(std::vector<MediaTimeStamp>& stamps) = 0;
  virtual int32_t GetSendStats(std::vector<AudioSendStats>& stats) = 0;
  // scope 1 reads; 0 reads and starts a new report interval.
  virtual int32_t GetReceiveStats(std::vector<AudioReceiveStats>& stats, int32_t scope) = 0;

 protected:
  virtual ~IAudioEngine() = default;
  // Called by DestroyInstance: Shutdown ends the callbacks (non-zero
  // refuses), then Release frees the engine.
  virtual int32_t Shutdown() { return 0; }
  virtual void Release() { delete this; }
};

}  // namespace zrtc
