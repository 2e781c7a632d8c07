#pragma once

// The per-talk audio engine as the audio library sees it. The order of the
// virtual operations is a contract with the sessions, streams and module
// core: reserved slots keep their places. Each operation has a default body
// with no effect, or with a zero, empty-text or default-record result; an
// implementation overrides just the ones it supports.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"

namespace marl::business::talk::media::audio_engine {

// Packet kinds of onDataToSend and ReceivePacket; other values travel
// unchanged and are sent by nobody.
enum DataType : int { kRtp = 0, kRtcp = 1 };

// What the sessions pass to CreateSender; of it the engine uses the ssrc, user
// id and media kind (1 main, 2 share, any other value a third kind).
struct AudioSenderConfig {
  int ssrc = 0;
  int userId = 0;
  int reserved3 = 0;
  int reserved4 = 0;
  int reserved5 = 0;
  int reserved6 = 0;
  int reserved7 = 0;
  int mediaKind = 0;
};

// What the sessions pass to CreateReceiver; `receiveOption` 1 and more
// switch the engine's receive option on.
struct AudioReceiverConfig {
  int ssrc = 0;
  int userId = 0;
  int reserved3 = 0;
  int reserved4 = 0;
  int reserved5 = 0;
  int reserved6 = 0;
  int reserved7 = 0;
  int reserved8 = 0;
  int mediaKind = 0;
  int receiveOption = 0;
};

// The argument of SetEngineParam. Engine modes 1 and 4 select the full media
// configuration (codecs, keys, keep-alive) in EngineInit; other modes a bare
// engine. In the stream description `transportKind` 1 is the stream flag
// (the engine's data-type flag) and `trailingFlag` the keep-alive flag.
struct AudioEngineParam {
  int talkId = -1;
  int localSsrc = -1;
  int engineMode = 0;
  marl::audio::AudioStreamInfo streamInfo;
};

class AudioEngine {
  template <typename Signature>
  using SyncSignal = marl::base::threading::Signal<Signature>;
  template <typename... Args>
  using AsyncSignal = marl::base::threading::AsyncSignal<Args...>;

 public:
  // Signals, in this order (listeners connect to the members directly).
  SyncSignal<void(int channelId, const uint8_t* data, int length, DataType type)> onDataToSend;
  SyncSignal<void(int, const uint8_t*, int)> reservedSignal2;
  SyncSignal<void(const marl::audio::RecordDataInfo&)> onRecordData;
  AsyncSignal<int> onCodecDead;
  AsyncSignal<int> onBroken;
  AsyncSignal<int> onResume;
  AsyncSignal<int> onAgcDB;
  AsyncSignal<int> onIncentiveId;
  AsyncSignal<std::vector<int>> onSpeakerIds;
  AsyncSignal<> onMuteDetection;
  AsyncSignal<> onSwitchToRns;
  AsyncSignal<> reservedSignal12;
  SyncSignal<void()> reservedSignal13;
  SyncSignal<void(int*, int)> reservedSignal14;
  // 10 ms of interleaved samples: sampleRate / 100 per channel.
  SyncSignal<void(const int16_t* samples, int channels, int sampleRate)> onAudioFrameData;

  virtual ~AudioEngine() = default;

  virtual void Mute(bool /*mute*/) {}
  virtual bool IsMute() { return false; }
  virtual void EnableCni(bool /*enable*/) {}
  // kind 1 speaker, 2 microphone
  virtual void SetVolume(int /*volume*/, int /*kind*/) {}
  virtual int GetVolume(int /*kind*/) { return 0; }
  virtual void EnableVtuner(bool /*enable*/, int /*port*/) {}
  virtual void EnableAns(int /*tns*/, int /*ansNb*/) {}
  virtual std::pair<int, int> IsAnsEnabled() { return {0, 0}; }
  virtual void EnableAec(marl::audio::EchoCancellation /*level*/) {}
  virtual int IsAecEnabled() { return 0; }
  virtual void EnableAgc(bool /*enable*/) {}
  virtual int IsAgcEnabled() { return 0; }
  virtual int GetRtpEnergy(const uint8_t* /*packet*/, int /*length*/) { return 0; }
  virtual int GetRtpVad(const uint8_t* /*packet*/, int /*length*/) { return 0; }
  virtual int GetMaxDecoderNum() { return 0; }
  virtual void Reserved17() {}
  virtual void Reserved18() {}
  virtual int Reserved19() { return 0; }
  virtual void PlayTone(char /*tone*/, int /*durationMs*/) {}
  virtual std::string VexoDump() { return {}; }
  virtual std::string Reserved22() { return {}; }
  virtual int Reserved23() { return 0; }
  virtual void StartEngineDump(const std::string& /*folder*/, bool /*unused*/) {}
  virtual void StopEngineDump() {}
  virtual int Reserved26() { return 0; }
  virtual void OnDeviceRestarted(bool /*capture*/, bool /*playout*/) {}
  virtual void SetAudioBypass(int /*on*/) {}
  virtual void Reserved29() {}
  // 10 ms of mixed playout into `buffer` of `size` bytes.
  virtual void GetPlayoutData(int /*channels*/, int /*sampleRate*/, int16_t* /*buffer*/, int /*size*/) {}
  virtual void Reserved31() {}
  virtual void PutShareFrame(int /*channels*/, int /*sampleRate*/, const int16_t* /*samples*/, int /*bytes*/) {}
  virtual void GetDtmfData(int /*channels*/, int /*sampleRate*/, int16_t* /*buffer*/) {}
  virtual void Reserved34() {}
  virtual void Reserved35() {}
  virtual void Reserved36() {}
  virtual void Reserved37() {}
  virtual void PutMicFrame(int /*channels*/, int /*sampleRate*/, const int16_t* /*samples*/, int /*bytes*/) {}
  virtual void Reserved39() {}
  virtual void PutSpkFrame(int /*channels*/, int /*sampleRate*/, const int16_t* /*samples*/, int /*bytes*/) {}
  virtual void Reserved41() {}
  virtual void EnableShareAudio(bool /*enable*/) {}
  // Channel operations take the stream factory's channel ids, not ssrcs.
  virtual void SetSenderVad(int /*id*/, int /*onOff*/) {}
  virtual void UpdateSenderFec(int /*id*/, int /*a*/, int /*b*/, int /*c*/) {}
  virtual void CreateSender(int /*id*/, const AudioSenderConfig& /*config*/) {}
  virtual void HoldSender(int /*id*/, bool /*hold*/) {}
  virtual void StopSender(int /*id*/) {}
  virtual void SendDtmf(int /*id*/, int /*value*/) {}
  virtual marl::audio::Stats GetSendStatistics(int /*id*/) { return DefaultStats(); }
  virtual bool CreateReceiver(int /*id*/, const AudioReceiverConfig& /*config*/) { return false; }
  virtual void HoldReceiver(int /*id*/, bool /*hold*/) {}
  virtual void StopReceiver(int /*id*/) {}
  virtual void ReceivePacket(int /*id*/, const uint8_t* /*data*/, int /*length*/, DataType /*type*/) {}
  virtual marl::audio::Stats GetReceiveStatistics(int /*id*/) { return DefaultStats(); }
  virtual marl::audio::SendReportInfo GetSendReport(int /*id*/) { return DefaultSendReport(); }
  virtual marl::audio::RecvReportInfo GetRecvReport(int /*id*/) { return DefaultRecvReport(); }
  virtual marl::audio::DspScheduleInfo GetRecvDspScheduleInfo() { return {}; }
  virtual marl::audio::DspScheduleInfo GetSendDspScheduleInfo() { return {}; }
  virtual int Reserved59() { return 0; }
  virtual int Reserved60() { return 0; }
  virtual int Reserved61() { return 0; }
  virtual int Reserved62() { return 0; }
  // True when the outside engine exists and took the configuration.
  virtual bool EngineInit() { return false; }
  virtual void SetEngineParam(const AudioEngineParam& /*param*/) {}
  virtual void Reserved65() {}
  virtual void EnableMarlMicFraming(bool /*enable*/) {}
  virtual void EnableMarlSpkFraming(bool /*enable*/) {}
  virtual void Reserved68() {}
  // (current delay, maximum delay) of the receiver's jitter buffer.
  virtual std::pair<int, int> GetJitterBufferInfo(int /*id*/) { return {0, 0}; }
  virtual void Reserved70() {}
  virtual void UpdateSpkVolume(double /*volume*/, double /*minimum*/, double /*maximum*/, bool /*mute*/) {}
  virtual void SetReceiverVolume(int /*id*/, int /*volume*/) {}
  virtual void UpdateMicGainStatus(int /*a*/, int /*b*/, int /*c*/, int /*d*/,
                                   const marl::audio::MicGainStatus& /*status*/) {}
  virtual void StartEngine() {}
  virtual void StopEngine() {}
  virtual void UpdateSenderCodecInfo(int /*id*/, const marl::audio::AudioCodec& /*codec*/) {}
  virtual void UpdateReceiverCodecInfo(int /*id*/, const marl::audio::AudioCodec& /*codec*/) {}
  virtual void Reserved78() {}
  virtual void UpdateMediaTimeStamp(int /*id*/, int /*value*/) {}
  virtual std::pair<int, int> GetMediaTimeStamp(int /*id*/, int /*a*/, int /*b*/) { return {0, 0}; }
  virtual void UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& /*statistic*/) {}
  virtual void UpdateSfuMediaCacheMs(int /*ms*/) {}
  virtual void StartDeliveryStream(int /*a*/, int /*b*/) {}
  virtual void StopDeliveryStream(int /*a*/, int /*b*/) {}
  virtual void Reserved85() {}
  virtual void Reserved86() {}
  virtual int Reserved87() { return 0; }
  virtual void Reserved88() {}
  virtual void Reserved89() {}
  virtual void Reserved90() {}
  virtual int Reserved91() { return 0; }
  virtual int Reserved92() { return 0; }
  virtual int Reserved93() { return 0; }
  virtual int Reserved94() { return 0; }
  virtual int Reserved95() { return 0; }
  virtual int Reserved96() { return 0; }
  virtual marl::audio::DspScheduleInfo Reserved97() { return {}; }
  virtual int Reserved98() { return 0; }
  virtual marl::audio::DspScheduleInfo Reserved99() { return {}; }
  virtual int Reserved100() { return 0; }
  virtual void UpdateDirection(const marl::audio::MediaDirection& /*direction*/) {}
  virtual void ReleaseEngine() {}

  // The defaults of the statistics and reports: codec (type) -1, the rest 0.
  static marl::audio::Stats DefaultStats() {
    marl::audio::Stats stats;
    stats.send.codec = -1;
    stats.receive.codec = -1;
    return stats;
  }
  static marl::audio::SendReportInfo DefaultSendReport() {
    marl::audio::SendReportInfo report;
    report.rtpChanInfo.codecType = -1;
    return report;
  }
  static marl::audio::RecvReportInfo DefaultRecvReport() {
    marl::audio::RecvReportInfo report;
    report.rtpChanInfo.codecType = -1;
    return report;
  }
};

}  // namespace marl::business::talk::media::audio_engine
