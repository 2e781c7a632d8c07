#pragma once

// One audio talk: the abstract base of the talk session kinds (SfuSession 0,
// P2PSession 1, PstnSession 2, DpxSession 4). The audio module files sessions
// under their talk ids and uses nothing of them but this interface. The
// virtual slots keep their order (internal to the library); every slot that
// not all kinds need has a body here: nothing, 0, an empty or zero record, or
// -1 (slot 66). A kind refuses a slot by throwing MarlException 900599
// "Invalid interface".
//
// Threads: control operations arrive on the logic executor; RecvAudioNetData
// on any thread (it only queues, never waits); the frame slots (58-61) on the
// audio device threads, touching only the engine, `started`, the engine type,
// the direction and the framing flags (all atomics). Signals run their slots
// synchronously on the emitting thread: onDataToSend on a send stream's
// thread, onCodecDead / onVexoResume on the logic executor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/audio/audio_codec_factory.h"
#include "marl/audio/audio_types.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

// Session failure codes and texts.
inline constexpr int kSessionRestartCode = 902801;
inline constexpr int kSessionStopBeforeStartCode = 9028016;  // seven digits
inline constexpr int kStreamCreateFailedCode = 902827;
inline constexpr int kNoCodecFactoryCode = 900400;
inline constexpr int kInvalidInterfaceCode = 900599;
inline constexpr int kNotSupportedCode = 902006;

class Session {
  template <typename Signature>
  using Signal = marl::base::threading::Signal<Signature>;

 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;
  using Connections = std::list<marl::base::threading::ScopedSignalConnection>;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // 1, 2
  Signal<void(int talkId)> onCodecDead;
  Signal<void(int talkId)> onVexoResume;
  // 3
  Signal<void(int talkId, int userId)> onIncentiveId;
  // 4, 5: never emitted.
  Signal<void(int, int64_t, const std::vector<uint8_t>&)> onUserNetData;
  Signal<void(const std::vector<uint8_t>&)> onRawData;
  // The kind's connections of its streams' signals; cleared at stop.
  Connections m_connections;
  Signal<void(int volume)> onDecoderVolumeChange;
  Signal<void(const marl::audio::RecordDataInfo&)> onRecordData;
  Signal<void(const std::string&)> onUpdateAudioStreamInfo;
  Signal<void(int userId, const marl::audio::JitterBufferInfo&)> onUpdateJitterBufferInfo;
  Signal<void(const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&)>
      onDataToSend;
  // Set by StartSession, cleared by StopSession.
  std::atomic<bool> started{false};

  // slots 0, 1
  virtual ~Session();

  virtual void StartSession() = 0;                                                         // 2
  virtual marl::audio::ChannelSessionType GetSessionType() = 0;                            // 3
  virtual void UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) = 0;        // 4
  virtual void UpdateDirection(const marl::audio::MediaDirection& direction) = 0;          // 5
  virtual void SetMeetingIdInfos(const std::string& meetingId, uint32_t userId, int talkId);  // 6
  virtual void StopSession() = 0;                                                          // 7
  virtual marl::audio::AudioStatisticResult GetAudioStatisticResult(
      const marl::audio::SfuChannelStatistic& statistic);                                  // 8
  virtual marl::audio::Stats GetStats();                                                   // 9
  virtual std::vector<marl::audio::RecvReportInfo> GetRecvReport() = 0;                    // 10
  virtual std::vector<marl::audio::SendReportInfo> GetSendReport() = 0;                    // 11
  virtual void SendDtmf(signed char digit) = 0;                                            // 12
  virtual void SetIncentiveId(int userId) = 0;                                             // 13
  virtual std::vector<int> GetSpeakerIds() = 0;                                            // 14
  virtual int GetIncentiveId() = 0;                                                        // 15
  virtual void SetSpeakerIds(const std::vector<int>& ids) = 0;                             // 16
  // Queues the packet for the receive thread; never waits.                                // 17
  virtual void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                                const marl::audio::AudioRtpExtendInfo& info) = 0;
  virtual void SetEncodeVad(bool enable);                                                  // 18
  virtual void UpdateFec(int lossRate);                                                    // 19
  virtual void SetAudioRecvChannel(const std::vector<int>& channels, const std::vector<int>& other) = 0;  // 20
  virtual std::vector<int> GetAudioRecvChannel() = 0;                                      // 21
  virtual void SetAudioSendChannel(marl::audio::CodecStreamType type, int channelId) = 0;  // 22
  virtual int GetAudioSendChannel(marl::audio::CodecStreamType type) = 0;                  // 23
  virtual void CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) = 0;  // 24
  virtual void DestroyEncoder(marl::audio::CodecStreamType type) = 0;                      // 25
  virtual void SetAudioStreamVolume(marl::audio::AudioStreamType type, int volume) = 0;    // 26
  virtual int GetAudioStreamVolume(marl::audio::AudioStreamType type) = 0;                 // 27
  virtual bool IsInterpretationUser(int userId) = 0;                                       // 28
  virtual int GetUserIdBySsrc(int ssrc) = 0;                                               // 29
  virtual bool IsShareAudioUser(int userId) = 0;                                           // 30
  virtual void ResetAudioStreamVolume(marl::audio::AudioStreamType type) = 0;              // 31
  virtual void UpdateCodecInfo(const marl::audio::AudioStreamInfo& info, const marl::audio::CodecType& type);  // 32
  virtual void AddFilterUser(int userId);                                                  // 33
  virtual void RemoveFilterUser(int userId);                                               // 34
  virtual marl::audio::AudioStreamInfo GetAudioStreamInfo();                               // 35
  virtual int Reserved36();                                                                // 36
  virtual int GetUserId();                                                                 // 37
  virtual bool IsRxUser(int userId) = 0;                                                   // 38
  virtual std::vector<marl::audio::UserSignalData> GetAudioRemoteSignalLevel();            // 39
  virtual void StartDeliveryStream(int a, int b);                                          // 40
  virtual void StopDeliveryStream(int a, int b);                                           // 41
  virtual marl::audio::AudioStatisticResult Reserved42();                                  // 42
  // 1 … 2147483646 from one process-wide generator; never rand().         // 43
  virtual int GenerateSsrc();
  virtual void EnableAec(int level);                                                       // 44
  virtual int Reserved45();                                                                // 45
  virtual void EnableAgc(bool enable);                                                     // 46
  virtual void EnableAns(int level);                                                       // 47
  virtual int Reserved48();                                                                // 48
  virtual void SetAudioBypass(bool on);                                                    // 49
  virtual void EnableShareAudio(bool enable);                                              // 50
  virtual void EnableCni(bool enable);                                                     // 51
  virtual void SetMicVolume(int volume);                                                   // 52
  virtual int Reserved53();                                                                // 53
  virtual void UpdateMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status);  // 54
  virtual void SetSpkVolume(int volume);                                                   // 55
  virtual int Reserved56();                                                                // 56
  virtual void UpdateSystemSpkVolume(int minimum, int maximum, int volume, bool mute);     // 57
  // Frames (device threads): forwarded while started with an engine, gated
  // by the kind's rule; a frame short of 10 ms at its format, or of a format
  // outside 1-8 channels and 8000-48000 Hz, is dropped.
  virtual void PutMicFrame(int channels, int sampleRate, const int16_t* samples, int bytes);    // 58
  virtual void PutSpkFrame(int channels, int sampleRate, const int16_t* samples, int bytes);    // 59
  virtual void PutShareFrame(int channels, int sampleRate, const int16_t* samples, int bytes);  // 60
  // Appends one 10 ms frame of the engine's playout to `frames`.                          // 61
  virtual void GetPlayoutData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames);
  virtual void Mute(bool mute);                                                            // 62
  virtual int Reserved63();                                                                // 63
  virtual void Reserved64();                                                               // 64
  virtual void UpdateUserInfos(const std::vector<int>& userIds);                           // 65
  // 1 poor, 2 recovering, 3 good; -1 in the kinds that do not rate.                       // 66
  virtual int CalculateSignalLevel(int talkId, int rttMs);
  virtual marl::audio::TotalTimeStampInfo GetMediaTimeStamps(int a, int b);                // 67
  virtual void UpdateMediaTimeStamps(const std::vector<marl::audio::TimeStampInfo>& stamps);  // 68
  virtual void UpdateSubscribeRequest(int channelId, bool unsubscribe);                    // 69
  virtual void UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& statistic);       // 70
  virtual void UpdateSfuMediaCacheMs(int ms);                                              // 71
  virtual void EnableMarlMicFraming(bool enable);                                          // 72
  virtual void EnableMarlSpkFraming(bool enable);                                          // 73
  virtual void EnableEngineSpkFraming(bool enable);                                        // 74
  virtual void StartEngineDump(const std::string& path);                                   // 75
  virtual void StopEngineDump();                                                           // 76
  virtual void EnableP2pMultiEncoding(bool enable);                                        // 77

  // The slots under the names the audio module core calls them by.
  marl::audio::ChannelSessionType GetChannelSessionType() { return GetSessionType(); }
  bool IsIncentiveSkipped(int userId) { return IsInterpretationUser(userId); }
  int GetUserIdByStreamId(int ssrc) { return GetUserIdBySsrc(ssrc); }
  bool HasRemoteUser(int userId) { return IsRxUser(userId); }
  int MakeSsrc() { return GenerateSsrc(); }
  void SetNoiseBlock(int level) { EnableAns(level); }
  void SetShareAudioState(bool on) { EnableShareAudio(on); }
  void PutPlayoutFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
    PutSpkFrame(channels, sampleRate, samples, bytes);
  }
  void GetSpkData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames) {
    GetPlayoutData(channels, sampleRate, frames);
  }

  int GetTalkId() const { return m_talkId; }
  int GetEngineType() const { return m_engineType.load(); }
  marl::audio::MediaDirection GetDirection() const {
    return static_cast<marl::audio::MediaDirection>(m_direction.load());
  }
  std::shared_ptr<AudioEngine> GetEngine() const { return m_engine.load(); }

 protected:
  // Throws 900400 "audio codec factory is nullptr" without a factory.
  Session(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType, const std::string& loggerTag);

  // Where a frame slot forwards in engine type 1: the directions (bit n for
  // direction n) allowed with the slot's framing flag clear; with it set any
  // direction but 0 (the share slot has no flag).
  struct FrameRules {
    unsigned mic = 1u << 3;
    unsigned spk = 1u << 3;
    unsigned share = 1u << 3;
    unsigned playout = (1u << 2) | (1u << 3);
    // The playout buffer is the exact 10 ms count under both engine types.
    bool exactPlayoutBuffer = false;
  };
  virtual FrameRules GetFrameRules() const { return {}; }

  // The round-trip rating of the P2P, SFU and pod kinds: 1 from 1000 ms and
  // just after, 2 once the recovery deadline passed, 3 once the good one did.
  int RateSignalLevel(int talkId, int rttMs);
  // A started session stops when dropped; a failing stop is logged
  // "StopSession fail, what = [{}]". Called by the kinds' destructors.
  void StopInDestructor() noexcept;
  // Reads "media.zrtc_enable" (default false), logs "use zrtc mode" / "use
  // vexo mode" and stores the engine type.
  int ReadEngineType();
  // Stores the direction and the stream info's copy of it.
  void StoreDirection(marl::audio::MediaDirection direction);
  marl::audio::AudioStreamInfo StreamInfo() const;
  void StoreStreamInfo(const marl::audio::AudioStreamInfo& info);
  void ClearRoundTrips();
  // Throws the 902801 / 9028016 failures after the kind's warning.
  [[noreturn]] static void ThrowRestart();
  [[noreturn]] static void ThrowStopBeforeStart();
  [[noreturn]] static void ThrowInvalidInterface();
  [[noreturn]] static void Throw(const std::string& text, int code);
  // The first five and every 500th count (0, 1, 2, 3, 4, 500, 1000, …).
  static bool ShouldLogCount(uint64_t countBefore) { return countBefore < 5 || countBefore % 500 == 0; }

  const int m_talkId;
  const std::shared_ptr<AudioCodecFactory> m_factory;
  std::atomic<int> m_engineType;
  marl::base::threading::SharedPtrCell<AudioEngine> m_engine;
  std::atomic<int> m_direction{3};
  std::atomic<bool> m_micFraming{false};
  std::atomic<bool> m_spkFraming{false};
  std::atomic<uint64_t> m_sendCount{0};
  std::atomic<uint64_t> m_recvCount{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;

 private:
  bool FrameAllowed(unsigned rule, bool flag) const;
  bool CheckFrame(int channels, int sampleRate, int bytes);

  mutable std::mutex m_stateMutex;
  SteadyTime m_recoveryDeadline;
  SteadyTime m_goodDeadline;
  std::map<int, int> m_lastRoundTrips;
  marl::audio::AudioStreamInfo m_streamInfo;
  marl::base::log::LogThinning m_badFrames;
};

}  // namespace marl::business::talk::media::audio
